// renderSvg: an SVG file drawn into a square BGRA bitmap (librsvg on cairo).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <platform/image/Bitmap.h>

namespace platform::image {

// The document fitted into sizePx × sizePx, its aspect kept and centred, the rest transparent;
// none when the file does not render. REQUIRES: 1 <= sizePx <= Bitmap::kMaxSidePx.
std::optional<Bitmap> renderSvg(const std::filesystem::path& file, std::uint32_t sizePx);

}  // namespace platform::image
