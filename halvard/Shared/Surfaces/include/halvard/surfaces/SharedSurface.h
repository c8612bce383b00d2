// SharedSurface: a pixel buffer on a global surface that other processes open by its id.
//
//   auto frame = SharedSurface::make(1920, 1080, SharedSurface::Format::kNv12);
//   decodeInto(frame->surface());
//   send(frame->surfaceId(), frame->key());   // readers find it by id and compare the key
//
// A shared surface writes no property on its surface: its user publishes the key wherever the
// readers look. Keys are "<pid>-<random>-<counter>-<surfaceId>": the process id, a random
// 32-bit number drawn once per process, a per-process counter from 1 that never repeats (also
// when a surface id is reused) and the surface id, all in decimal.
//
// Immutable; share it through the shared_ptr and use it from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <platform/surface/Surface.h>

namespace halvard::surfaces {

class SharedSurface {
 public:
  enum class Format {
    kBgra = 1,  // "bgra": 32-bit BGRA ('BGRA')
    kNv12,      // "nv12": two-plane 4:2:0, video range ('420v')
  };

  // Exactly "bgra" or "nv12"; anything else gives none.
  static std::optional<Format> formatFromText(std::string_view text);
  static std::string_view text(Format format);
  // The four-character pixel format code of a format.
  static std::uint32_t pixelFormat(Format format);

  // A new buffer on a new global surface, rows aligned to 64 bytes. Throws SharedSurfaceError
  // (creationFailed) when the size is not positive or the surface cannot be made.
  static std::shared_ptr<const SharedSurface> make(std::int64_t width, std::int64_t height,
                                                   Format format);
  // Wraps a surface, keeping `key` when one is given and making one otherwise. Throws
  // SharedSurfaceError (unsupportedFormat) for formats other than 'BGRA' and '420v'.
  static std::shared_ptr<const SharedSurface> wrapping(platform::surface::Surface surface,
                                                       std::optional<std::string> key);

  std::uint32_t surfaceId() const { return surface_.id(); }
  const platform::surface::Surface& surface() const { return surface_; }
  Format format() const { return format_; }
  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  const std::string& key() const { return key_; }

 private:
  SharedSurface(platform::surface::Surface surface, Format format, std::string key);
  static std::string makeKey(std::uint32_t surfaceId);

  platform::surface::Surface surface_;
  Format format_;
  std::int64_t width_;
  std::int64_t height_;
  std::string key_;
};

}  // namespace halvard::surfaces
