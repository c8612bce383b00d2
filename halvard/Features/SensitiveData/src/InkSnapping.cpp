/*
 * Tightens or widens a text box to the pixels that stand out from the commonest grey level around
 * it. Side edges are settled first, from columns containing ink, and the top and bottom then come
 * from rows between those edges. Work is done in image pixels, with the image's origin taken off
 * first and added back at the end. Whenever too little ink is found, a padded copy of the box is
 * returned instead.
 */
#include <halvard/sensitive_data/TextReading.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace halvard::sensitive_data {

using geometry::Rectangle;

Rectangle snapToInk(const Rectangle& box, const Rectangle& lineRect, const GrayImage& image,
                    bool canGrow) {
  const double h = std::max({4.0, lineRect.height(), box.height()});
  const int64_t hInt = int64_t(h);
  const Rectangle fallback(box.minX() - 0.4 * h, box.minY() - 0.15 * h, box.width() + 0.8 * h,
                           box.height() + 0.3 * h);
  const double ox = image.originPx.x, oy = image.originPx.y;
  const int64_t rowStart = int64_t(std::max(0.0, std::floor(lineRect.minY() - oy)));
  const int64_t rowEnd = int64_t(std::min(double(image.heightPx), std::ceil(lineRect.maxY() - oy)));
  const int64_t colStart = std::max<int64_t>(0, int64_t(box.minX() - ox) - 2 * hInt);
  // Two line heights on each side give the background estimate some surroundings and leave room
  // for growth, which is at most one height.
  const int64_t colEnd = std::min<int64_t>(image.widthPx, int64_t(box.maxX() - ox) + 2 * hInt);
  if (rowEnd - rowStart < 3 || colEnd - colStart < 3) return fallback;

  std::array<int64_t, 256> histogram{};
  for (int64_t r = rowStart; r < rowEnd; r += 2) {
    for (int64_t c = colStart; c < colEnd; c += 2) ++histogram[image.at(r, c)];
  }
  int background = 0;
  for (int v = 1; v < 256; ++v) {
    // The strict comparison keeps the darker level on a tie.
    if (histogram[size_t(v)] > histogram[size_t(background)]) background = v;
  }
  auto isInkPixel = [&](int64_t r, int64_t c) {
    // A difference either way counts, so light text on dark works like dark on light.
    return std::abs(image.at(r, c) - background) >= 29;
  };
  std::vector<bool> inkColumns(size_t(colEnd - colStart), false);
  for (int64_t c = colStart; c < colEnd; ++c) {
    for (int64_t r = rowStart; r < rowEnd; ++r) {
      if (isInkPixel(r, c)) {
        inkColumns[size_t(c - colStart)] = true;
        break;
      }
    }
  }
  auto isInk = [&](int64_t c) {
    // Columns outside the window count as blank, so the edge loops can ask about any column.
    return c >= colStart && c < colEnd && inkColumns[size_t(c - colStart)];
  };
  const int64_t maxGap = std::max<int64_t>(2, int64_t(h / 4));
  // Walks outward and returns the last ink column, not where it stopped. Gaps up to maxGap are
  // bridged: at a height of 20, five blank columns are crossed and a sixth ends the walk.
  auto extend = [&](int64_t p, int64_t step, int64_t limit) {
    if (p == limit) return p;
    int64_t edge = p;
    int64_t blank = 0;
    for (int64_t c = p + step;; c += step) {
      if (isInk(c)) {
        edge = c;
        blank = 0;
      } else if (++blank > maxGap) {
        break;
      }
      if (c == limit) break;
    }
    return edge;
  };

  int64_t left = int64_t(box.minX() - ox);
  // Both edges are inclusive columns, hence the -1.
  int64_t right = int64_t(box.maxX() - ox) - 1;
  const int64_t mid = (left + right) / 2;
  // Ink on the edge suggests a cut character, so the edge may move out; a blank edge moves in to
  // the first ink, but not past the middle.
  if (isInk(left)) {
    if (canGrow) left = extend(left, -1, std::max(left - hInt, colStart));
  } else {
    while (left < mid && !isInk(left)) ++left;
  }
  if (isInk(right)) {
    if (canGrow) right = extend(right, +1, std::min(right + hInt, colEnd - 1));
  } else {
    while (right > mid && !isInk(right)) --right;
  }
  if (left >= right || (!isInk(left) && !isInk(right))) return fallback;

  const int64_t W = right - left + 1;
  // Sparse rows are treated as specks and nearly full ones as rules or underlines: a width of 300
  // accepts 6 to 269 ink pixels.
  const int64_t minInk = W < 150 ? 3 : W / 50;
  const int64_t maxInk = (9 * W) / 10;
  // Only columns inside the window (and so inside the image) are counted.
  const int64_t countFrom = std::max(left, colStart);
  const int64_t countTo = std::min(right, colEnd - 1);
  int64_t top = -1, bottom = -1;
  for (int64_t r = rowStart; r < rowEnd; ++r) {
    int64_t count = 0;
    for (int64_t c = countFrom; c <= countTo; ++c) count += isInkPixel(r, c) ? 1 : 0;
    if (count >= minInk && count < maxInk) {
      if (top < 0) top = r;
      bottom = r;
    }
  }
  if (top < 0) return fallback;
  const double padX = std::max(2.0, 0.12 * h);
  const double padY = std::max(2.0, 0.1 * h);
  return Rectangle(ox + double(left) - padX, oy + double(top) - padY, double(W) + 2 * padX,
                   double(bottom - top + 1) + 2 * padY);
}

}  // namespace halvard::sensitive_data
