/*
 * Takes a display matrix to the nearest quarter turn, half turn or mirror, then copies a plane's
 * samples whole, one by one, to their turned places.
 */
#include "AxisTurn.h"

#include <algorithm>
#include <cmath>

namespace platform::media::detail {

AxisTurn axisTurn(const AffineTransform& t) {
  if (std::abs(t.a) + std::abs(t.d) >= std::abs(t.b) + std::abs(t.c)) {
    return {t.a < 0 ? -1 : 1, 0, 0, t.d < 0 ? -1 : 1};
  }
  return {0, t.b < 0 ? -1 : 1, t.c < 0 ? -1 : 1, 0};
}

void turnPlane(const uint8_t* src, int srcStride, int width, int height, int bytesPerSample,
               uint8_t* dst, int dstStride, const AxisTurn& t) {
  const long ow = t.swapsSides() ? height : width;
  const long oh = t.swapsSides() ? width : height;
  for (long y = 0; y < height; ++y) {
    const uint8_t* row = src + y * srcStride;
    for (long x = 0; x < width; ++x) {
      // A {0, 1, -1, 0} turn takes a 4 by 2 plane to 2 by 4: sample (3, 0) has px 0 and py 3, and
      // the mirror puts it in column 1, row 3.
      const long px = t.a * x + t.c * y;
      const long py = t.b * x + t.d * y;
      // A negative entry mirrors the axis: sample i lands on (size - 1 - i).
      const long ox = (t.a < 0 || t.c < 0) ? ow - 1 + px : px;
      const long oy = (t.b < 0 || t.d < 0) ? oh - 1 + py : py;
      std::copy_n(row + bytesPerSample * x, bytesPerSample,
                  dst + oy * dstStride + bytesPerSample * ox);
    }
  }
}

}  // namespace platform::media::detail
