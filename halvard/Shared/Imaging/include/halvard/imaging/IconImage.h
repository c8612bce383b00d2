// IconImage: an icon file (PNG or SVG) rendered into a square bitmap of a given size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <platform/image/Bitmap.h>

namespace halvard::imaging {

struct IconImage {
  IconImage() = delete;

  // Sizes from 1 to this are rendered; larger ones are refused.
  static constexpr std::int64_t kMaxSizePx = 4096;

  // The icon fitted into sizePx × sizePx, its aspect kept and centred, the rest transparent;
  // none when sizePx is outside 1...kMaxSizePx or the file does not render.
  static std::optional<platform::image::Bitmap> render(const std::filesystem::path& file,
                                                       std::int64_t sizePx);
};

}  // namespace halvard::imaging
