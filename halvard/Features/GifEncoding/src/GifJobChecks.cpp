/*
 * Refuses an unusable GIF job by throwing an invalid-job error that quotes the offending value.
 * The checks run in a fixed order and stop at the first failure, with the output path's file
 * system check at the end.
 */
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <gif_encoder/GifStreamEncoder.h>
#include <platform/media/ExportFile.h>

#include "halvard/gif_encoding/GifEncodingError.h"
#include "halvard/gif_encoding/GifEncodingJob.h"
#include "halvard/gif_encoding/PartialFile.h"

namespace halvard::gif_encoding {

namespace {

constexpr std::int64_t kMaximumSide = 65535;  // the GIF's 16-bit size fields
constexpr std::int64_t kMaximumFrames = std::numeric_limits<std::int32_t>::max();

// The shortest decimal text that reads back as `value`.
std::string numberText(double value) {
  // The longest shortest-form double takes 24 characters, so 64 always suffice. to_chars writes no
  // terminator, hence the string built from the end pointer.
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

void checkGifEncodingJob(const GifEncodingJob& job) {
  using E = GifEncodingError;
  if (job.outputPath.empty()) throw E::invalidJob("it has no output path");
  // C file calls stop at the first NUL, so a path holding one would name a different, shorter
  // path.
  if (job.outputPath.find('\0') != std::string::npos) {
    throw E::invalidJob("the output path holds a NUL character");
  }
  if (job.widthPx < 1 || job.heightPx < 1 || job.widthPx > kMaximumSide ||
      job.heightPx > kMaximumSide) {
    throw E::invalidJob(std::to_string(job.widthPx) + "\u00d7" + std::to_string(job.heightPx) +
                        " is not a size from 1\u00d71 to 65535\u00d765535");
  }
  // A GIF without a picture would replace the output with one that shows nothing.
  if (job.frameCount == 0) throw E::invalidJob(platform::media::kNoPictureRefusal);
  // Zero has already been refused with its own message, so the lower bound catches negative counts
  // here.
  if (job.frameCount < 1 || job.frameCount > kMaximumFrames) {
    throw E::invalidJob("a frame count of " + std::to_string(job.frameCount) +
                        " is not one from 1 to " + std::to_string(kMaximumFrames));
  }
  if (job.paletteFrameCount < 1 || job.paletteFrameCount > kMaximumFrames) {
    throw E::invalidJob("a palette frame count of " + std::to_string(job.paletteFrameCount) +
                        " is not one from 1 to " + std::to_string(kMaximumFrames) +
                        " (the palette needs a sample)");
  }
  // The finiteness test is needed for NaN, which compares false with `<= 0` and would otherwise
  // pass.
  if (!std::isfinite(job.framesPerSecond) || job.framesPerSecond <= 0) {
    throw E::invalidJob(numberText(job.framesPerSecond) +
                        " frames per second is not a positive finite rate");
  }
  // A GIF stores each delay as 16 bits of hundredths of a second, at most 65535. At 0.001 frames
  // per second a frame would last 1000 s, or 100000 hundredths, which does not fit.
  if (job.framesPerSecond < gif::GifStreamEncoder::kMinimumFramesPerSecond) {
    throw E::invalidJob(numberText(job.framesPerSecond) +
                        " frames per second makes frames longer than a GIF shows (655.35 s); "
                        "the rate takes 100/65535 or more");
  }
  // Last: the job is sound, and only the file system can refuse it now.
  PartialFile::checkOutput(job.outputPath);
}

}  // namespace halvard::gif_encoding
