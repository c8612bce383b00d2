/*
 * Encodes a list of mattes as the luma of an H.264 mp4 file. The sizes are checked, a temporary
 * file is created beside the destination, and each matte is turned into a picture and appended
 * once the input is ready. The finished file is then synced, closed and renamed over the
 * destination. A failure on the way throws, and the guard removes the temporary file.
 */
#include <halvard/person_matte/MatteChunkWriter.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <platform/media/AssetWriter.h>
#include <platform/media/AssetWriterInput.h>
#include <platform/media/PixelBuffer.h>
#include <platform/media/SampleBuffer.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "CacheFiles.h"

namespace halvard::person_matte {

namespace fs = std::filesystem;
namespace media = platform::media;

// Squeezes 0..255 into the video range 16..235: 0 gives 16, 128 gives 126 and 255 gives 235. 256
// values share 220 codes, so some neighbours merge: 3 and 4 both become 19, which the reader turns
// back into 3.
const std::array<std::uint8_t, 256>& MatteChunkWriter::videoRangeLuma() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> values{};
    for (int v = 0; v < 256; ++v) {
      values[v] = static_cast<std::uint8_t>(std::lround(v * 219.0 / 255.0 + 16.0));
    }
    return values;
  }();
  return table;
}

namespace {

// The writer's own description when it has an error, otherwise the fallback text.
std::string writerErrorText(const media::AssetWriter& writer, const std::string& fallback) {
  const auto error = writer.error();
  return error ? error->localizedDescription() : fallback;
}

// One matte as a 420v picture: the matte through the luma table, chroma at 128 (no colour).
std::shared_ptr<media::PixelBuffer> makeLumaFrame(const std::vector<std::uint8_t>& matte, int width,
                                                  int height) {
  std::shared_ptr<media::PixelBuffer> frame;
  try {
    frame = std::make_shared<media::PixelBuffer>(media::PixelFormat::yuv420BiPlanarVideoRange,
                                                 width, height);
  } catch (const std::bad_alloc&) {
    throw PersonMatteError::chunkWriteFailed("no frame buffer");
  }
  std::uint8_t* luma = frame->baseAddress(0);
  std::uint8_t* chroma = frame->baseAddress(1);
  if (!luma || !chroma) throw PersonMatteError::chunkWriteFailed("no frame buffer");
  const auto& table = MatteChunkWriter::videoRangeLuma();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* source = matte.data() + static_cast<std::size_t>(y) * width;
    // Source rows are packed at width bytes while the picture's rows follow its stride, so the two
    // offsets are worked out separately.
    std::uint8_t* row = luma + static_cast<std::size_t>(y) * frame->bytesPerRow(0);
    for (int x = 0; x < width; ++x) row[x] = table[source[x]];
  }
  // Fills whole strides, padding included; both chroma components are neutral at 128, so one
  // memset covers the interleaved plane.
  std::memset(chroma, 128, static_cast<std::size_t>(frame->bytesPerRow(1)) * frame->planeHeight(1));
  return frame;
}

}  // namespace

void MatteChunkWriter::write(const std::vector<std::vector<std::uint8_t>>& mattes, int width,
                             int height, int framesPerSecond, const fs::path& destination) {
  if (width <= 0 || height <= 0 || framesPerSecond <= 0) {
    throw PersonMatteError::chunkWriteFailed("no " + std::to_string(width) + "x" +
                                             std::to_string(height) + " mattes at " +
                                             std::to_string(framesPerSecond) + " fps");
  }
  // A matte of another size would be read past its end (or cut short): refused before the
  // temporary file exists.
  const std::size_t matteBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < mattes.size(); ++i) {
    if (mattes[i].size() != matteBytes) {
      throw PersonMatteError::chunkWriteFailed("matte " + std::to_string(i) + " holds " +
                                               std::to_string(mattes[i].size()) + " bytes, not " +
                                               std::to_string(matteBytes));
    }
  }
  const fs::path temporary = detail::writingPathBeside(destination);
  platform::files::FileDescriptor file = detail::createExclusively(temporary);
  // Declared after the exclusive creation, so that a failure there cannot unlink a file made by
  // someone else.
  detail::TemporaryFileGuard guard(temporary);

  const auto count = static_cast<std::int64_t>(mattes.size());
  media::WriterOutputSettings settings;
  settings.mediaType = media::MediaType::video;
  settings.codec = "h264";
  settings.width = width;
  settings.height = height;
  // The bit rate comes to one bit per pixel: 100x50 at 30 fps asks for 150,000 bits per second.
  // The key frame interval spans the whole chunk, so no further key frame is required after the
  // first, and max keeps it at 1 for an empty list.
  settings.compressionProperties = {
      {media::compression::kAverageBitRate,
       static_cast<std::int64_t>(width) * height * framesPerSecond},
      {media::compression::kProfileLevel, std::string("H264_High_AutoLevel")},
      {media::compression::kAllowFrameReordering, false},
      {media::compression::kMaxKeyFrameInterval, std::max<std::int64_t>(count, 1)},
      {media::compression::kExpectedFrameRate, static_cast<double>(framesPerSecond)},
  };
  media::AssetWriter writer(file.get(), temporary.string(), "mp4");
  auto input = std::make_shared<media::AssetWriterInput>(media::MediaType::video, settings);
  input->setExpectsMediaDataInRealTime(false);
  if (!writer.canApplyOutputSettings(settings)) {
    throw PersonMatteError::chunkWriteFailed("cannot add the video input");
  }
  // Turns the platform's exception into the same error as the refused settings above, so callers
  // see one kind for both.
  try {
    writer.addInput(input);
  } catch (const media::PlatformError&) {
    throw PersonMatteError::chunkWriteFailed("cannot add the video input");
  }
  if (!writer.startWriting()) {
    throw PersonMatteError::chunkWriteFailed(writerErrorText(writer, ""));
  }
  const auto fps = static_cast<std::int32_t>(framesPerSecond);
  writer.startSession(media::MediaTime::zero());
  for (std::int64_t i = 0; i < count; ++i) {
    while (!input->isReadyForMoreMediaData()) {
      // Checked on every round of the wait, since a failed writer may never become ready and the
      // loop would not end.
      if (writer.status() == media::WriterStatus::failed) {
        writer.cancelWriting();
        throw PersonMatteError::chunkWriteFailed(writerErrorText(writer, ""));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto frame = makeLumaFrame(mattes[static_cast<std::size_t>(i)], width, height);
    // Picture i starts at i/fps and lasts 1/fps. Of 30 pictures at 30 fps the last starts at 29/30
    // s, and the session below ends at 30/30 s, which gives that picture its full duration.
    if (!input->append(media::SampleBuffer::image(std::move(frame), media::MediaTime(i, fps),
                                                  media::MediaTime(1, fps)))) {
      writer.cancelWriting();
      throw PersonMatteError::chunkWriteFailed(writerErrorText(writer, "append failed"));
    }
  }
  // No more pictures may be appended from here; the input is closed before the session ends and
  // the file is finished.
  input->markAsFinished();
  writer.endSession(media::MediaTime(count, fps));
  // Both the return value and the status have to agree before the file may replace the
  // destination.
  if (!writer.finishWriting() || writer.status() != media::WriterStatus::completed) {
    throw PersonMatteError::chunkWriteFailed(
        writerErrorText(writer, "status " + std::to_string(static_cast<int>(writer.status()))));
  }
  // Synced before the rename, so that the final name does not come to stand for data that has not
  // reached the disk.
  detail::syncToDisk(file.get(), temporary);
  file.reset();
  detail::moveIntoPlace(temporary, destination);
  // Only now is the temporary name gone; until this point any throw still has a file to remove.
  guard.release();
}

}  // namespace halvard::person_matte
