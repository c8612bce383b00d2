// AxisTurn: the quarter turns and mirrors that movies' display matrices carry, applied to the
// planes of a picture. Internal to the readers.
#pragma once

#include <cstdint>

#include "platform/media/AssetTrack.h"

namespace platform::media::detail {

// A transform's linear part rounded to whole entries, for the axis-aligned matrices that movies
// carry; anything else is taken as the nearest of them.
struct AxisTurn {
  int a = 1, b = 0, c = 0, d = 1;
  bool swapsSides() const { return a == 0; }
  bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
};

AxisTurn axisTurn(const AffineTransform& t);

// Turns one plane of `width` x `height` samples of `bytesPerSample` bytes each (row vectors:
// x' = a x + c y, y' = b x + d y), the result moved so that it starts at (0, 0). `dst` holds
// the turned plane: height x width samples when the turn swaps the sides.
void turnPlane(const uint8_t* src, int srcStride, int width, int height, int bytesPerSample,
               uint8_t* dst, int dstStride, const AxisTurn& t);

}  // namespace platform::media::detail
