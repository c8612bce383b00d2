// PixelRotation: a quarter turn of a bi-planar 4:2:0 or BGRA image into a buffer of the turned
// size.
#pragma once

#include "platform/media/PixelBuffer.h"

namespace platform::media {

enum class QuarterTurn { clockwise = 1, counterClockwise };

// Writes `source` turned a quarter turn into `destination`, whose width is the source's height
// and whose height is its width, in the same pixel format. Throws std::invalid_argument for any
// other destination or for an unknown format; `destination` is then untouched.
void rotateQuarterTurn(const PixelBuffer& source, PixelBuffer& destination, QuarterTurn turn);

}  // namespace platform::media
