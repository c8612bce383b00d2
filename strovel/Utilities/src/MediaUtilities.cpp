#include <strovel/Utilities/MediaUtilities.h>

#include <platform/media/Asset.h>
#include <platform/media/PlatformError.h>

namespace strovel {
namespace {

constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) |
         (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

}  // namespace

platform::media::MediaTime checkIfFileIsUndamaged(const std::filesystem::path& file) {
  auto asset = platform::media::Asset::openFile(file.string());
  const platform::media::MediaTime duration = asset->duration();
  if (auto error = asset->loadError()) throw *error;
  // A fragmented file that a session closed before its first fragment holds no sample and states
  // no length: its length is 0, never a time that is not a number in the session's record.
  return duration.isNumeric() ? duration : platform::media::MediaTime::zero();
}

std::string keyValueStatusDebugDescription(int status) {
  switch (status) {
    case 0:
      return "unknown";
    case 1:
      return "loading";
    case 2:
      return "loaded";
    case 3:
      return "failed";
    case 4:
      return "cancelled";
    default:
      return "@unknown default";
  }
}

CVPixelBufferPoolError CVPixelBufferPoolError::createFailed(std::int32_t status) {
  return CVPixelBufferPoolError(
      status, "CVPixelBufferPoolError.createFailed(status: " + std::to_string(status) + ")");
}

std::shared_ptr<platform::media::PixelBufferPool> createPixelBufferPool(std::int32_t width,
                                                                        std::int32_t height,
                                                                        std::uint32_t pixelFormat) {
  using platform::media::PixelFormat;
  PixelFormat format = PixelFormat::unknown;
  if (pixelFormat == fourCharCode("420f")) format = PixelFormat::yuv420BiPlanarFullRange;
  if (pixelFormat == fourCharCode("420v")) format = PixelFormat::yuv420BiPlanarVideoRange;
  if (pixelFormat == fourCharCode("BGRA")) format = PixelFormat::bgra32;
  if (format == PixelFormat::unknown) {
    throw CVPixelBufferPoolError::createFailed(CVPixelBufferPoolError::kInvalidPixelFormat);
  }
  // 4:2:0 planes need even sizes; the cap keeps one buffer's byte count far from overflow.
  const bool subsampled = format != PixelFormat::bgra32;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
      (subsampled && (width % 2 != 0 || height % 2 != 0))) {
    throw CVPixelBufferPoolError::createFailed(CVPixelBufferPoolError::kInvalidSize);
  }
  return platform::media::PixelBufferPool::make(format, width, height);
}

}  // namespace strovel
