// GifFramePixels: a read-only view of one frame's pixels in memory (rgb or bgra bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvard::gif {

// Does not own the memory: the caller keeps it alive and unchanged while the view is used.
struct GifFramePixels {
  enum class Layout { rgb = 1, bgra };

  const uint8_t* base = nullptr;  // first byte of the top row
  int width = 0;
  int height = 0;
  std::ptrdiff_t bytesPerRow = 0;
  Layout layout = Layout::bgra;

  int bytesPerPixel() const { return layout == Layout::rgb ? 3 : 4; }
  int redOffset() const { return layout == Layout::rgb ? 0 : 2; }
  int blueOffset() const { return layout == Layout::rgb ? 2 : 0; }
  const uint8_t* pixel(int x, int y) const {
    return base + static_cast<std::ptrdiff_t>(y) * bytesPerRow +
           static_cast<std::ptrdiff_t>(x) * bytesPerPixel();
  }
};

}  // namespace halvard::gif
