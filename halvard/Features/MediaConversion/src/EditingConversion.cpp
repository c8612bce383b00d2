#include "halvard/media_conversion/EditingConversion.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <halvard/media/InputFiles.h>
#include <halvard/media/VideoFile.h>
#include <platform/concurrency/CurrentTask.h>
#include <platform/files/SameFile.h>
#include <platform/media/Asset.h>
#include <platform/media/AssetReader.h>
#include <platform/media/AssetWriter.h>
#include <platform/media/ExportFile.h>

#include "TrackWrite.h"
#include "halvard/media_conversion/MediaConversionError.h"

namespace halvard::media_conversion {

namespace fs = std::filesystem;
using platform::media::AssetReader;
using platform::media::AssetTrack;
using platform::media::AssetWriter;
using platform::media::AssetWriterInput;
using platform::media::AudioDecodeOutput;
using platform::media::MediaType;
using platform::media::PixelFormat;
using platform::media::Size;
using platform::media::VideoDecodeOutput;
using platform::media::WriterOutputSettings;

namespace {

// The largest picture side the encoder is handed, and the highest rate taken from a header.
constexpr double kMaxSide = 16384;
constexpr double kMaxFrameRate = 1000;
constexpr double kMinBitRate = 2'000'000;
constexpr double kBitsPerPixel = 0.12;
constexpr int kAudioSampleRate = 48000;
constexpr int64_t kAudioBitRate = 192000;
// ".<name>.converting-<process>-<letters>.<ext>" where a folder cannot hold unnamed files.
constexpr const char* kTemporaryInfix = ".converting";

bool isCodec(const AssetTrack& track, const char* codec) {
  return track.format && track.format->codecName() == codec;
}

int channelCount(const AssetTrack& track) {
  const int count = track.format ? track.format->channelCount() : 0;
  return count > 0 ? count : 2;
}

ReaderPump encodedVideo(const std::shared_ptr<platform::media::Asset>& asset,
                        const AssetTrack& track) {
  auto size = platform::media::applyTransform(track.naturalSize, track.preferredTransform);
  Size render{std::fabs(size.width), std::fabs(size.height)};
  WriterOutputSettings settings =
      EditingConversion::encodedVideoSettings(render, track.nominalFrameRate);
  auto reader = std::make_shared<AssetReader>(asset);
  reader->addOutput(track, VideoDecodeOutput{.pixelFormat = PixelFormat::yuv420BiPlanarVideoRange,
                                             .width = settings.width,
                                             .height = settings.height,
                                             .appliesPreferredTransform = true});
  auto input = std::make_shared<AssetWriterInput>(MediaType::video, std::move(settings));
  input->setExpectsMediaDataInRealTime(false);
  return {std::move(reader), std::move(input)};
}

ReaderPump encodedAudio(const std::shared_ptr<platform::media::Asset>& asset,
                        const AssetTrack& track) {
  WriterOutputSettings settings = EditingConversion::encodedAudioSettings(channelCount(track));
  auto reader = std::make_shared<AssetReader>(asset);
  reader->addOutput(track, AudioDecodeOutput{.sampleRate = kAudioSampleRate,
                                             .channelCount = settings.channelCount});
  auto input = std::make_shared<AssetWriterInput>(MediaType::audio, std::move(settings));
  input->setExpectsMediaDataInRealTime(false);
  return {std::move(reader), std::move(input)};
}

// The samples of `pair` written into a new file beside `output`, which stays unnamed (and the
// output as it was) until the caller moves it into place. A failure names the track; a video
// track that gives no sample at all fails too, rather than becoming an empty movie.
platform::media::ExportFile writeBeside(const fs::path& output, const char* fileType,
                                        const char* track, const std::string& source,
                                        const ReaderPump& pair,
                                        const std::function<void(double)>& onProgress) {
  platform::media::ExportFile file = platform::media::ExportFile::createBeside(
      output.string(), kTemporaryInfix, output.extension().string());
  AssetWriter writer(file.descriptor(), output.string(), fileType);
  std::vector<int64_t> written;
  try {
    written = writeTracks(writer, {pair}, {"unreadable", "unwritable"}, onProgress);
  } catch (const MediaConversionError& error) {
    if (error.kind() != MediaConversionError::Kind::failed) throw;
    throw MediaConversionError::failed(std::string("the ") + track + " track: " + error.text());
  }
  if (pair.input->mediaType() == MediaType::video && written.at(0) == 0) {
    throw MediaConversionError::failed(std::string("the ") + track + " track of " + source +
                                       " has no sample that can be read");
  }
  return file;
}

}  // namespace

WriterOutputSettings EditingConversion::encodedVideoSettings(Size renderSize, double frameRate) {
  const double w = renderSize.width, h = renderSize.height;
  if (!(w >= 2 && w <= kMaxSide && h >= 2 && h <= kMaxSide)) {
    throw MediaConversionError::failed("the picture size " + std::to_string(w) + "x" +
                                       std::to_string(h) + " cannot be encoded");
  }
  if (!(frameRate >= 0 && frameRate <= kMaxFrameRate)) {
    throw MediaConversionError::failed("the frame rate " + std::to_string(frameRate) +
                                       " cannot be encoded");
  }
  WriterOutputSettings s;
  s.mediaType = MediaType::video;
  s.codec = "h264";
  // 4:2:0 pictures have even sides: an odd side loses its last pixel.
  s.width = static_cast<int>(w) & ~1;
  s.height = static_cast<int>(h) & ~1;
  const double bitRate = std::max(w * h * std::max(frameRate, 1.0) * kBitsPerPixel, kMinBitRate);
  s.compressionProperties[platform::media::compression::kAverageBitRate] =
      static_cast<int64_t>(bitRate);
  s.compressionProperties[platform::media::compression::kProfileLevel] =
      std::string("H264_High_AutoLevel");
  if (frameRate > 0) {
    s.compressionProperties[platform::media::compression::kExpectedFrameRate] = frameRate;
  }
  return s;
}

WriterOutputSettings EditingConversion::encodedAudioSettings(int channels) {
  WriterOutputSettings s;
  s.mediaType = MediaType::audio;
  s.codec = "aac";
  s.sampleRate = kAudioSampleRate;
  s.channelCount = channels > 0 && channels < 2 ? 1 : 2;
  s.audioBitRate = kAudioBitRate;
  return s;
}

ConvertedMedia EditingConversion::run(const std::function<void(double)>& onProgress) const {
  // Neither output may replace the source (or one of a recording's segments).
  for (const fs::path& output : {videoOutputURL, audioOutputURL}) {
    if (auto refusal = halvard::media::outputNamingAnInput(output.string(), {sourceURL.string()})) {
      throw MediaConversionError::failed(*refusal);
    }
  }
  if (platform::files::sameFile(videoOutputURL, audioOutputURL)) {
    throw MediaConversionError::failed("both outputs name " + videoOutputURL.string());
  }
  // A recording's playlist is read as every group reads it: its segments beneath its folder,
  // regular files only.
  const auto source = halvard::media::VideoFile::open(sourceURL);
  const auto asset = source->makeAsset();
  if (auto error = asset->loadError()) throw *error;
  const auto videoTracks = asset->tracksWithMediaType(MediaType::video);
  if (videoTracks.empty()) throw MediaConversionError::noVideo(sourceURL.string());
  const AssetTrack& video = videoTracks.front();
  const auto audioTracks = asset->tracksWithMediaType(MediaType::audio);
  // Before any sample is read: an output that could not take its file is found now, not after
  // the whole conversion. The sound file is written only when there is sound.
  // The error is the one the move would give.
  platform::media::checkExportTarget(videoOutputURL.string());
  if (!audioTracks.empty()) platform::media::checkExportTarget(audioOutputURL.string());
  const double durationSeconds = asset->duration().seconds();

  const bool copiesVideo =
      isCodec(video, "h264") && video.preferredTransform == platform::media::AffineTransform{};
  // A duration that is not a number divides nothing: progress then jumps to the phase's end.
  const double d = std::isfinite(durationSeconds) ? std::max(durationSeconds, 0.001) : 0.001;
  auto fraction = [d](double t) { return std::isfinite(t) ? std::clamp(t / d, 0.0, 1.0) : 0.0; };
  // Both files are written beside their outputs first; the earlier outputs are replaced only
  // once both are whole, so that a failure or an abort in either phase leaves them as they were.
  std::optional<platform::media::ExportFile> videoFile;
  {
    ReaderPump pair = copiesVideo ? copiedTrack(asset, video, false) : encodedVideo(asset, video);
    videoFile = writeBeside(videoOutputURL, "mp4", "video", sourceURL.string(), pair,
                            [&](double t) { onProgress(fraction(t) * 0.9); });
  }
  std::optional<platform::media::ExportFile> audioFile;
  if (!audioTracks.empty()) {
    const AssetTrack& audio = audioTracks.front();
    ReaderPump pair =
        isCodec(audio, "aac") ? copiedTrack(asset, audio, false) : encodedAudio(asset, audio);
    audioFile = writeBeside(audioOutputURL, "ipod", "audio", sourceURL.string(), pair,
                            [&](double t) { onProgress(0.9 + 0.1 * fraction(t)); });
  }
  platform::concurrency::checkCancellation();
  platform::media::moveAllIntoPlace({&*videoFile, audioFile ? &*audioFile : nullptr});
  onProgress(1.0);
  return {!audioTracks.empty(), !copiesVideo};
}

}  // namespace halvard::media_conversion
