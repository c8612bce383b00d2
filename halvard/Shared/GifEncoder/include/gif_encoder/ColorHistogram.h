// ColorHistogram: colour counts and channel sums on a 64x64x64 sRGB grid, the palette's input.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "gif_encoder/GifFramePixels.h"

namespace halvard::gif {

// Grid cell of an sRGB colour; the numbering shared with NearestColorTable.
inline int colorCell(uint8_t r, uint8_t g, uint8_t b) {
  return (r >> 2) * 4096 + (g >> 2) * 64 + (b >> 2);
}

// One writer at a time.
class ColorHistogram {
 public:
  static constexpr int kCellCount = 262144;

  ColorHistogram();

  // Counts the pixels of rows 0, stride, 2*stride, ... and, in each, of columns 0, stride, ...
  // REQUIRES: stride > 0.
  void add(const GifFramePixels& frame, int stride);
  // Adds the other histogram's counts and sums into this one.
  void merge(const ColorHistogram& other);

  uint64_t count(int cell) const { return counts_[cell]; }
  const std::array<uint64_t, 3>& sum(int cell) const { return sums_[cell]; }
  bool empty() const;

 private:
  std::unique_ptr<uint64_t[]> counts_;
  std::unique_ptr<std::array<uint64_t, 3>[]> sums_;
};

}  // namespace halvard::gif
