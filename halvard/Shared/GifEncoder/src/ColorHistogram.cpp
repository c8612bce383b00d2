/*
 * Tallies pixels per colour cell as a count and three channel sums, from which a cell's mean
 * colour follows by division. Adding and merging only sum integers, so the order of frames does
 * not affect the result.
 */
#include "gif_encoder/ColorHistogram.h"

namespace halvard::gif {

// The trailing parentheses zero the arrays; without them the tallies would start from
// indeterminate values.
ColorHistogram::ColorHistogram()
    : counts_(new uint64_t[kCellCount]()), sums_(new std::array<uint64_t, 3>[kCellCount]()) {}

void ColorHistogram::add(const GifFramePixels& frame, int stride) {
  const int red = frame.redOffset();
  const int blue = frame.blueOffset();
  for (int y = 0; y < frame.height; y += stride) {
    for (int x = 0; x < frame.width; x += stride) {
      const uint8_t* p = frame.pixel(x, y);
      const uint8_t r = p[red], g = p[1], b = p[blue];
      const int cell = colorCell(r, g, b);
      counts_[cell] += 1;
      sums_[cell][0] += r;
      sums_[cell][1] += g;
      sums_[cell][2] += b;
    }
  }
}

void ColorHistogram::merge(const ColorHistogram& other) {
  for (int cell = 0; cell < kCellCount; ++cell) {
    // A cell without pixels has zero sums too, so nothing is lost by skipping it.
    if (other.counts_[cell] == 0) continue;
    counts_[cell] += other.counts_[cell];
    for (int c = 0; c < 3; ++c) sums_[cell][c] += other.sums_[cell][c];
  }
}

bool ColorHistogram::empty() const {
  for (int cell = 0; cell < kCellCount; ++cell) {
    if (counts_[cell] != 0) return false;
  }
  return true;
}

}  // namespace halvard::gif
