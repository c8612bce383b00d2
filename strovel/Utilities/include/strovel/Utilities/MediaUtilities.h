// MediaUtilities: the recorder's small checks and factories over the media layer: whether a
// finished file opens, the text of a property-loading status, and pixel buffer pools by code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <platform/media/MediaTime.h>
#include <platform/media/PixelBuffer.h>

namespace strovel {

// Opens the file as a movie and loads its duration; a file whose properties cannot be loaded
// fails with the media layer's error (platform::media::PlatformError); one that holds no sample
// lasts 0. Blocks.
platform::media::MediaTime checkIfFileIsUndamaged(const std::filesystem::path& file);

// The states of loading a property of a movie, in their platform order.
enum class KeyValueStatus : int { unknown = 0, loading = 1, loaded = 2, failed = 3, cancelled = 4 };

// "unknown", "loading", "loaded", "failed", "cancelled"; any other value gives
// "@unknown default".
std::string keyValueStatusDebugDescription(int status);
inline std::string debugDescription(KeyValueStatus status) {
  return keyValueStatusDebugDescription(static_cast<int>(status));
}

// Creating a pixel buffer pool failed; `status()` is the video layer's status code.
class CVPixelBufferPoolError : public std::runtime_error {
 public:
  // The status codes we report: an unsupported pixel format, and a size that is not positive.
  static constexpr std::int32_t kInvalidPixelFormat = -6680;
  static constexpr std::int32_t kInvalidSize = -6681;

  static CVPixelBufferPoolError createFailed(std::int32_t status);
  std::int32_t status() const { return status_; }

 private:
  CVPixelBufferPoolError(std::int32_t status, const std::string& text)
      : std::runtime_error(text), status_(status) {}
  std::int32_t status_;
};

// A pool of buffers of one size and pixel format, given as its four-character code ('420f',
// '420v', 'BGRA'). Fails with CVPixelBufferPoolError::createFailed.
std::shared_ptr<platform::media::PixelBufferPool> createPixelBufferPool(std::int32_t width,
                                                                        std::int32_t height,
                                                                        std::uint32_t pixelFormat);

}  // namespace strovel
