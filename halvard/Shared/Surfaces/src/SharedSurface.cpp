/*
 * Creates surfaces in the two supported formats, or wraps existing ones, and gives each wrapper a
 * key. make() checks the size, allocates and hands over to wrapping(), which refuses other pixel
 * formats and calls makeKey() when no key was given. Generated keys join a prefix fixed for the
 * process, a counter shared by all threads, and the surface id.
 */
#include <halvard/surfaces/SharedSurface.h>

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>

#include <platform/surface/SurfaceError.h>

#include <halvard/surfaces/SharedSurfaceError.h>

namespace halvard::surfaces {
namespace {

using platform::surface::PixelFormat;
using platform::surface::Surface;

constexpr std::uint32_t kRowAlignmentBytes = 64;

// "<pid>-<random>", made once per process.
const std::string& keyPrefix() {
  static const std::string prefix = [] {
    std::uint32_t random = 0;
    // A call interrupted by a signal is tried again.
    while (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      if (errno != EINTR) break;
    }
    return std::to_string(getpid()) + "-" + std::to_string(random);
  }();
  return prefix;
}

struct KeyCounter {
  std::mutex mutex;
  std::int64_t value = 0;  // guarded by mutex
};

KeyCounter& keyCounter() {
  // A function-local static is built on first use, and the language makes that safe when several
  // threads arrive together.
  static KeyCounter counter;
  return counter;
}

}  // namespace

std::optional<SharedSurface::Format> SharedSurface::formatFromText(std::string_view text) {
  if (text == "bgra") return Format::kBgra;
  if (text == "nv12") return Format::kNv12;
  return std::nullopt;
}

std::string_view SharedSurface::text(Format format) {
  return format == Format::kNv12 ? "nv12" : "bgra";
}

std::uint32_t SharedSurface::pixelFormat(Format format) {
  return platform::surface::fourCharCode(
      format == Format::kNv12 ? PixelFormat::kBiPlanar420VideoRange : PixelFormat::kBGRA);
}

std::shared_ptr<const SharedSurface> SharedSurface::make(std::int64_t width, std::int64_t height,
                                                         Format format) {
  constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The check has to come before the casts to 32 bits below: a width of 4294967304 would otherwise
  // be cut to 8 and succeed.
  if (width <= 0 || height <= 0 || width > kMax || height > kMax) {
    throw SharedSurfaceError::creationFailed(EINVAL);
  }
  std::optional<Surface> surface;
  try {
    surface = Surface::create(platform::surface::SurfaceLayout::standard(
        static_cast<PixelFormat>(pixelFormat(format)), static_cast<std::uint32_t>(width),
        static_cast<std::uint32_t>(height), kRowAlignmentBytes));
  } catch (const platform::surface::SurfaceError& e) {
    // A surface error without a system errno is reported as EINVAL, so the status is not 0 for a
    // failed creation.
    throw SharedSurfaceError::creationFailed(e.systemErrno() != 0 ? e.systemErrno() : EINVAL);
  }
  return wrapping(std::move(*surface), std::nullopt);
}

std::shared_ptr<const SharedSurface> SharedSurface::wrapping(Surface surface,
                                                             std::optional<std::string> key) {
  Format format;
  switch (surface.pixelFormat()) {
    case PixelFormat::kBGRA:
      format = Format::kBgra;
      break;
    case PixelFormat::kBiPlanar420VideoRange:
      format = Format::kNv12;
      break;
    default:
      throw SharedSurfaceError::unsupportedFormat(fourCharCode(surface.pixelFormat()));
  }
  // makeKey() runs only when no key is given, so wrapping with a given key does not advance the
  // counter.
  std::string chosen = key ? std::move(*key) : makeKey(surface.id());
  return std::shared_ptr<const SharedSurface>(
      new SharedSurface(std::move(surface), format, std::move(chosen)));
}

// Width and height are read from the member, because the parameter has been moved from by then.
// Members are initialised in declaration order, so surface_ must stay declared before width_ and
// height_.
SharedSurface::SharedSurface(Surface surface, Format format, std::string key)
    : surface_(std::move(surface)),
      format_(format),
      width_(surface_.widthPx()),
      height_(surface_.heightPx()),
      key_(std::move(key)) {}

std::string SharedSurface::makeKey(std::uint32_t surfaceId) {
  const std::string& prefix = keyPrefix();
  std::int64_t value;
  {
    KeyCounter& counter = keyCounter();
    std::lock_guard guard(counter.mutex);
    // The increment comes first, so the first generated key has counter 1. With prefix "71-5" and
    // surface 9 that key is "71-5-1-9".
    value = ++counter.value;
  }
  return prefix + "-" + std::to_string(value) + "-" + std::to_string(surfaceId);
}

}  // namespace halvard::surfaces
