/*
 * Drives the linked encoder through its C interface: the constructor opens a session on the
 * export's file, stage() pushes each frame, finish() completes the movie and closes the session,
 * and cancel() closes it without finishing. session_ is the state they share. Once it is null,
 * stage() throws while finish() and cancel() do nothing, so the handle is closed once whatever the
 * order of calls. Error texts from the library pass through libraryError(), which frees them.
 */
#include "halvard/video_encoding/LinkedH264Writer.h"

#include <chrono>
#include <cstdint>
#include <string>

#include <native_bridge/NativeBridgeLog.h>
#include <platform/surface/SurfaceError.h>
#include <platform/surface/SurfaceLock.h>
#include <video_encoder.h>

#include "halvard/video_encoding/I420Surface.h"
#include "halvard/video_encoding/VideoEncodingError.h"

namespace halvard::video_encoding {

namespace {

// The library's error text, taken over and freed, or the fallback.
VideoEncodingError libraryError(char* text) {
  std::string copied = text != nullptr ? std::string(text) : "the video encoder failed";
  video_encoder_string_free(text);
  // An empty text gets the fallback too, so the error never ends after its prefix.
  if (copied.empty()) copied = "the video encoder failed";
  return VideoEncodingError::encoder(std::move(copied));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> LinkedH264Writer::motionBytes(
    const std::optional<std::vector<std::int64_t>>& motion, std::int64_t frameCount) {
  // A list of another length cannot be matched to the frames and is dropped whole: 99 entries for
  // 100 frames give no scores, and the export goes on without them.
  if (!motion || static_cast<std::int64_t>(motion->size()) != frameCount) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(motion->size());
  for (std::int64_t entry : *motion) {
    // Clamped before the cast, which would otherwise wrap: 300 becomes 255, not 44, and -5 becomes
    // 0.
    bytes.push_back(static_cast<std::uint8_t>(entry < 0 ? 0 : entry >= 255 ? 255 : entry));
  }
  return bytes;
}

LinkedH264Writer::LinkedH264Writer(const VideoEncodeOutput& output,
                                   const platform::media::ExportFile& file, std::int64_t width,
                                   std::int64_t height, std::int64_t fps, std::int64_t frameCount,
                                   const std::optional<std::vector<std::int64_t>>& motion,
                                   VideoHybridSplit hybridSplit)
    : width_(width), height_(height) {
  const std::int64_t framesPerSecond = fps < 1 ? 1 : fps;
  // These limits come before the casts to 32 bits below, where a width of 4294967296 would turn
  // into 0.
  if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX ||
      framesPerSecond > UINT32_MAX) {
    throw VideoEncodingError::configuration(std::to_string(width) + "\u00d7" +
                                            std::to_string(height) + " at " + std::to_string(fps) +
                                            " frames per second is not one the encoder takes");
  }
  // Cast to unsigned, -1 would ask for 18446744073709551615 frames.
  if (frameCount < 0) {
    throw VideoEncodingError::configuration("a frame count of " + std::to_string(frameCount) +
                                            " is negative");
  }
  // Kept in a local so that the pointer handed to the library stays valid throughout the open
  // call.
  const std::optional<std::vector<std::uint8_t>> scores = motionBytes(motion, frameCount);
  // The library opens the file itself; this names the export's own file, whether it has a
  // name yet or not.
  const std::string path = "/proc/self/fd/" + std::to_string(file.descriptor());
  char* error = nullptr;
  // The rate mode goes as 0 for CRF and 1 for a bit rate, and output.rate is read in that sense.
  // An empty score list goes as null, like a missing one.
  session_ = video_encoder_open(
      path.c_str(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
      static_cast<std::uint32_t>(framesPerSecond), output.rateMode == VideoRateMode::kCrf ? 0 : 1,
      "veryfast", output.rate, "screen", 1, static_cast<std::uint64_t>(frameCount),
      scores && !scores->empty() ? scores->data() : nullptr,
      hybridSplit == VideoHybridSplit::kPlannedWithHelp ? 1 : 0, &error);
  // The destructor does not run after a throw from here, and with a null session there is nothing
  // to close.
  if (session_ == nullptr) throw libraryError(error);
  video_encoder_string_free(error);
  // Missing hardware is not a failure: the reason is logged and the session encodes in software.
  if (const char* reason = video_encoder_hardware_unavailable_reason(session_)) {
    native_bridge::NativeBridgeLog::info(
        std::string("Video encoder: software only, the hardware encoder is unavailable (") +
        reason + ")");
  }
}

// Does nothing more after finish() or cancel(), since both leave session_ null.
LinkedH264Writer::~LinkedH264Writer() { cancel(); }

void LinkedH264Writer::stage(const surfaces::SurfaceHandle& frame, std::int64_t position) {
  if (session_ == nullptr) throw VideoEncodingError::encoder("the encoder is already finished");
  if (!frame.surface) throw VideoEncodingError::unexpectedFrame("it has no surface");
  const platform::surface::Surface& surface = *frame.surface;
  I420Surface::check(surface, width_, height_);
  const auto& planes = surface.layout().planes;
  std::int32_t rows[3];
  for (std::size_t i = 0; i < 3; ++i) {
    // The library takes row lengths as signed 32-bit numbers, so a longer one is refused before
    // the cast could change it.
    if (planes[i].bytesPerRow > static_cast<std::uint64_t>(INT32_MAX)) {
      throw VideoEncodingError::configuration("a plane's rows are longer than the encoder takes");
    }
    rows[i] = static_cast<std::int32_t>(planes[i].bytesPerRow);
  }
  // An optional, so that the try covers just the locking while the lock itself lasts until the
  // function returns, past the push and the check after it.
  std::optional<platform::surface::SurfaceReadLock> lock;
  try {
    lock.emplace(surface);
  } catch (const platform::surface::SurfaceError&) {
    throw VideoEncodingError::unexpectedFrame("its surface would not lock");
  }
  char* error = nullptr;
  const auto start = Clock::now();
  const std::int32_t result = video_encoder_push_i420(session_, surface.planeBaseAddress(0),
                                                      rows[0], surface.planeBaseAddress(1), rows[1],
                                                      surface.planeBaseAddress(2), rows[2], &error);
  encodeSeconds_ += secondsSince(start);
  if (result != 0) throw libraryError(error);
  // A surface cut short while it was read gave zeros where the frame was.
  try {
    // Has to follow the push, because a cut can come at any moment while the library reads.
    // Throwing fails the export instead of leaving a damaged frame in the movie.
    surface.checkIntact();
  } catch (const platform::surface::SurfaceError& cut) {
    throw VideoEncodingError::unexpectedFrame("its surface was cut short while it was read (" +
                                              cut.message() + ")");
  }
  // Positions start at 0, so after position 99 this is 100. It serves the log line in finish().
  pushedFrames_ = position + 1;
}

void LinkedH264Writer::finish() {
  if (session_ == nullptr) return;
  VideoEncoderHandle* handle = session_;
  // Cleared before anything can throw, so that the destructor's cancel() does not close the same
  // handle again.
  session_ = nullptr;
  char* error = nullptr;
  const auto start = Clock::now();
  const std::int32_t result = video_encoder_finish(handle, &error);
  encodeSeconds_ += secondsSince(start);
  // Read before the close, after which the handle is no longer valid.
  const std::uint64_t hardwareFrames = video_encoder_hardware_frame_count(handle);
  video_encoder_close(handle);
  // Thrown only after the close, so a failed finish leaves no session open.
  if (result != 0) throw libraryError(error);
  native_bridge::NativeBridgeLog::info("Video encoder: " + std::to_string(hardwareFrames) + " of " +
                                       std::to_string(pushedFrames_) +
                                       " frames on the hardware encoder");
}

// Closes the session without finishing the movie; the file itself is left to its owner.
void LinkedH264Writer::cancel() noexcept {
  if (session_ == nullptr) return;
  video_encoder_close(session_);
  session_ = nullptr;
}

}  // namespace halvard::video_encoding
