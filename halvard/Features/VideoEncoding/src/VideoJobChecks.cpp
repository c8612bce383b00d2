/*
 * Decides whether a video job may run, and throws a VideoEncodingError for the first rule it
 * breaks. Rules for the whole job come first, from size to frame count; then each output is
 * checked for its path, codec and rate, and last for a clash with the outputs before it.
 * effectiveFramesAhead refuses nothing: it bends the wish for frames ahead into a usable range.
 */
#include "halvard/video_encoding/VideoJobChecks.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <platform/media/ExportFile.h>

#include "halvard/video_encoding/HardwareVideoWriter.h"
#include "halvard/video_encoding/VideoEncodingError.h"

namespace halvard::video_encoding {

namespace {

constexpr const char* kTimes = "\u00d7";
constexpr std::int64_t kMinimumSide = 16;
constexpr std::int64_t kMaximumSide = 8192;

// The constant rate factors of H.264, from lossless to the coarsest quantiser.
constexpr double kLowestRateFactor = 0;
constexpr double kHighestRateFactor = 51;

std::string sizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + kTimes + std::to_string(height);
}

// An output's rate: a rate factor of H.264 (CRF), or a bit rate above 0. (The hardware encoder's
// ceiling on bit rates is its own check.)
void checkRate(const VideoEncodeOutput& output) {
  using E = VideoEncodingError;
  if (output.rateMode == VideoRateMode::kCrf) {
    // The range is negated as a whole so that NaN is refused: its comparisons are false, and rate
    // < 0 || rate > 51 would let it through. Both ends pass, 51.5 does not. The bit rate test
    // below is negated for the same reason.
    if (!(output.rate >= kLowestRateFactor && output.rate <= kHighestRateFactor)) {
      throw E::configuration("a CRF of " + numberText(output.rate) + " is not one from " +
                             numberText(kLowestRateFactor) + " to " +
                             numberText(kHighestRateFactor));
    }
  } else if (!(output.rate > 0)) {
    throw E::configuration("a bit rate of " + numberText(output.rate) +
                           " is not one the encoder takes (above 0)");
  }
}

// The folder and name that decide an output's temporary file, with the folder resolved as far
// as it exists, so that two spellings of one folder compare equal.
std::string temporaryKey(const std::string& outputPath) {
  // The name loses its extension, so /a/clip.mp4 and /a/clip.mov both give /a/.clip and count as a
  // clash.
  const std::string fixed = platform::media::fixedTemporaryPathBeside(outputPath, "", "");
  std::error_code error;
  // Follows links in the part of the path that exists. The error_code form does not throw for a
  // file system error; the fallback then tidies the path as text alone.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(fixed, error);
  if (error) resolved = std::filesystem::path(fixed).lexically_normal();
  return resolved.string();
}

}  // namespace

std::string numberText(double value) {
  // Whole numbers print without point or exponent, 51 as "51". The 1e15 limit keeps the cast
  // within int64 and sends infinity to the branch below; NaN goes there too, as it never equals
  // itself.
  if (std::trunc(value) == value && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  char text[64];
  // Gives the shortest text that reads back as the same double, well under 64 characters. No
  // terminator is written, so the end pointer sets the length.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

void checkVideoEncodingJob(const VideoEncodingJob& job) {
  using E = VideoEncodingError;
  if (job.outputs.empty()) throw E::configuration("an export has no video output");
  // Planar 4:2:0 halves both sides for its colour planes, so odd sides do not fit. 14×48 passes
  // here and fails the minimum below.
  if (job.widthPx <= 0 || job.heightPx <= 0 || job.widthPx % 2 || job.heightPx % 2) {
    throw E::configuration(sizeText(job.widthPx, job.heightPx) + " is not an even size");
  }
  if (job.widthPx < kMinimumSide || job.heightPx < kMinimumSide || job.widthPx > kMaximumSide ||
      job.heightPx > kMaximumSide) {
    throw E::configuration(
        sizeText(job.widthPx, job.heightPx) + " is outside the sizes the encoders take (" +
        sizeText(kMinimumSide, kMinimumSide) + " to " + sizeText(kMaximumSide, kMaximumSide) + ")");
  }
  if (job.framesPerSecond < 1) {
    throw E::configuration(std::to_string(job.framesPerSecond) +
                           " frames per second is not a rate from 1 to " +
                           std::to_string(HardwareVideoWriter::kMaximumFramesPerSecond));
  }
  if (job.framesPerSecond > HardwareVideoWriter::kMaximumFramesPerSecond) {
    throw E::configuration(std::to_string(job.framesPerSecond) +
                           " frames per second is more than the encoders take (" +
                           std::to_string(HardwareVideoWriter::kMaximumFramesPerSecond) + ")");
  }
  if (job.frameCount < 0) {
    throw E::configuration("a frame count of " + std::to_string(job.frameCount) + " is negative");
  }
  // Every output refuses a movie without a picture, hardware ones too.
  if (job.frameCount == 0) throw E::encoder(platform::media::kNoPictureRefusal);
  if (job.framesAhead && *job.framesAhead < 1) {
    throw E::configuration("a framesAhead of " + std::to_string(*job.framesAhead) +
                           " asks for no frame (it takes 1 or more)");
  }
  std::vector<std::string> keys;
  for (const VideoEncodeOutput& output : job.outputs) {
    // Has to come before front() below, which is undefined on an empty string.
    if (output.outputPath.empty()) throw E::configuration("an output has no path");
    // C file calls stop at a NUL, so the path would name another file than the string says.
    if (output.outputPath.find('\0') != std::string::npos) {
      throw E::configuration("an output path holds a NUL character");
    }
    // A relative path would name a file in the service's working folder, not the app's.
    if (output.outputPath.front() != '/') {
      throw E::configuration("the output path " + output.outputPath + " is not absolute");
    }
    if (output.encoder == VideoEncoderKind::kVideoEncoder) {
      if (output.codec != VideoExportCodec::kH264) {
        throw E::configuration(std::string(rawValue(output.codec)) + " has no Tesserine encoder");
      }
      checkRate(output);
    } else {
      if (output.rateMode != VideoRateMode::kBitrate) {
        throw E::configuration("the hardware encoder takes a bitrate, in bits per second");
      }
      checkRate(output);
      // Called for its throw alone; the result is dropped. A low rate such as 1 passes, since the
      // function raises it to its floor.
      HardwareVideoWriter::averageBitRate(output.rate);
    }
    std::string key = temporaryKey(output.outputPath);
    // One key is pushed per accepted output, so i indexes keys and outputs alike. The push comes
    // after the loop, or an output would clash with itself.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) {
        throw E::configuration("the outputs " + job.outputs[i].outputPath + " and " +
                               output.outputPath + " would share one temporary file");
      }
    }
    keys.push_back(std::move(key));
  }
}

// The frame count caps the wish, so a job of 3 frames gets at most 3. The last line lifts 0 or
// less to 1, which covers an unchecked job without frames.
std::int64_t effectiveFramesAhead(const VideoEncodingJob& job) {
  std::int64_t ahead = job.framesAhead.value_or(1);
  if (ahead > kMaximumFramesAhead) ahead = kMaximumFramesAhead;
  if (ahead > job.frameCount) ahead = job.frameCount;
  return ahead < 1 ? 1 : ahead;
}

}  // namespace halvard::video_encoding
