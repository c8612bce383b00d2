/*
 * Reduces a grayscale frame to small numbers that are cheap to compare between frames.
 * computeSignatures gives each tile of 32 by 32 pixels a signature of 16 block averages and also
 * sums every pixel row per vertical stripe. signaturesAlike compares two signatures, and TileGrid
 * tells which tiles or stripe a place belongs to.
 */
#include <halvard/sensitive_data/Tiles.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace halvard::sensitive_data {

std::vector<int64_t> TileGrid::tiles(const geometry::Rectangle& rect) const {
  const geometry::Rectangle clipped =
      rect.intersection(geometry::Rectangle(0, 0, double(widthPx), double(heightPx)));
  if (clipped.isNull() || !(clipped.size.width > 0) || !(clipped.size.height > 0)) return {};
  const int64_t x0 = int64_t(clipped.minX()) / 32;
  // The right edge is exclusive: a rectangle ending at 32 has its last pixel at 31 and stays in
  // tile 0, one ending at 33 reaches tile 1.
  const int64_t x1 = std::min(int64_t(std::ceil(clipped.maxX()) - 1) / 32, tilesX - 1);
  const int64_t y0 = int64_t(clipped.minY()) / 32;
  const int64_t y1 = std::min(int64_t(std::ceil(clipped.maxY()) - 1) / 32, tilesY - 1);
  std::vector<int64_t> result;
  for (int64_t ty = y0; ty <= y1; ++ty) {
    for (int64_t tx = x0; tx <= x1; ++tx) result.push_back(ty * tilesX + tx);
  }
  return result;
}

int64_t TileGrid::stripe(double x) const {
  const int64_t width = (widthPx + 7) / 8;
  if (width < 1) return 0;
  return std::clamp(int64_t(x) / width, int64_t(0), int64_t(kStripeCount - 1));
}

namespace {

// The sum of 8 adjacent bytes, read as one 64-bit word.
inline uint32_t sumOf8(const uint8_t* p) {
  uint64_t w;
  // Copied because p need not be aligned for a 64-bit read; the byte order does not matter to a
  // sum.
  std::memcpy(&w, p, 8);
  // Pairwise sums of bytes, then of 16-bit lanes, then of 32-bit lanes.
  w = (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
  w = (w & 0x0000FFFF0000FFFFull) + ((w >> 16) & 0x0000FFFF0000FFFFull);
  return uint32_t((w & 0xFFFFFFFFull) + (w >> 32));
}

}  // namespace

void computeSignatures(const uint8_t* luma, int64_t rowBytes, const TileGrid& grid,
                       uint32_t* blockSums, const int64_t* blockStripes, uint8_t* into,
                       int32_t* stripeProfiles) {
  const int64_t width = grid.widthPx;
  const int64_t height = grid.heightPx;
  if (width <= 0 || height <= 0) return;
  std::fill(stripeProfiles, stripeProfiles + kStripeCount * height, 0);
  const int64_t columns = (width + 7) / 8;
  const int64_t whole = width / 8;
  for (int64_t by = 0; by < (height + 7) / 8; ++by) {
    const int64_t y0 = 8 * by;
    const int64_t y1 = std::min(y0 + 8, height);
    std::fill(blockSums, blockSums + columns, 0u);
    for (int64_t y = y0; y < y1; ++y) {
      const uint8_t* row = luma + y * rowBytes;
      for (int64_t bx = 0; bx < whole; ++bx) {
        const uint32_t sum = sumOf8(row + 8 * bx);
        blockSums[bx] += sum;
        stripeProfiles[blockStripes[bx] * height + y] += int32_t(sum);
      }
      if (whole < columns) {
        uint32_t sum = 0;
        for (int64_t x = 8 * whole; x < width; ++x) sum += row[x];
        blockSums[whole] += sum;
        stripeProfiles[blockStripes[whole] * height + y] += int32_t(sum);
      }
    }
    const uint32_t divisor = uint32_t(8 * (y1 - y0));
    for (int64_t bx = 0; bx < columns; ++bx) {
      const int64_t t = (by / 4) * grid.tilesX + bx / 4;
      // Four by four blocks, row by row, make up a tile's 16 bytes. Cells of an edge tile that lie
      // beyond the image are not written, so they keep what the caller put there.
      into[16 * t + 4 * (by % 4) + (bx % 4)] = uint8_t(blockSums[bx] / divisor);
    }
  }
}

bool signaturesAlike(const uint8_t* a, const uint8_t* b, int64_t threshold) {
  int64_t sumA = 0;
  int64_t sumB = 0;
  for (int k = 0; k < kSignatureBytes; ++k) {
    sumA += a[k];
    sumB += b[k];
  }
  const int64_t bound = 16 * threshold;
  for (int k = 0; k < kSignatureBytes; ++k) {
    // This is 16 times the cell's difference less the average difference, kept in whole numbers. A
    // frame that is evenly 10 brighter gives -160 + 160 = 0 in each cell and counts as alike, so
    // just a change of pattern is noticed.
    const int64_t d = 16 * (int64_t(a[k]) - int64_t(b[k])) - (sumA - sumB);
    if (d < -bound || d > bound) return false;
  }
  return true;
}

}  // namespace halvard::sensitive_data
