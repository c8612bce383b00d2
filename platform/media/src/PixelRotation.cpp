/*
 * Turns an image by 90 degrees in either direction, copying sample by sample from a source to a
 * destination buffer. The public function checks that the formats match and the sizes are swapped,
 * then turns each plane by its own size and row stride. Subsampled planes thus need no special
 * case.
 */
#include "platform/media/PixelRotation.h"

#include <cstring>
#include <stdexcept>

namespace platform::media {

namespace {

// One plane of `bytesPerSample`-byte samples, `width` x `height` in the source.
void rotatePlane(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
                 int height, int bytesPerSample, QuarterTurn turn) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = src + static_cast<std::ptrdiff_t>(y) * srcStride;
    for (int x = 0; x < width; ++x) {
      // Clockwise: the source's left column becomes the top row, read bottom up.
      const int dx = turn == QuarterTurn::clockwise ? height - 1 - y : y;
      // In a source 3 wide and 2 high, the top-left sample goes to column 1, row 0 (top right)
      // when clockwise, and otherwise to column 0, row 2 (bottom left).
      const int dy = turn == QuarterTurn::clockwise ? x : width - 1 - x;
      // Copies the whole sample, so a chroma pair or the four BGRA bytes keep their order.
      std::memcpy(dst + static_cast<std::ptrdiff_t>(dy) * dstStride + dx * bytesPerSample,
                  row + x * bytesPerSample, static_cast<size_t>(bytesPerSample));
    }
  }
}

}  // namespace

// The two buffers must not share memory: samples are written while others are still to be read.
void rotateQuarterTurn(const PixelBuffer& source, PixelBuffer& destination, QuarterTurn turn) {
  if (source.format() == PixelFormat::unknown || destination.format() != source.format()) {
    throw std::invalid_argument("a quarter turn needs two images of one known pixel format");
  }
  if (destination.width() != source.height() || destination.height() != source.width()) {
    throw std::invalid_argument(
        "a quarter turn needs a destination of the turned size (" +
        std::to_string(source.height()) + "x" + std::to_string(source.width()) + "), not " +
        std::to_string(destination.width()) + "x" + std::to_string(destination.height()));
  }
  for (int plane = 0; plane < source.planeCount(); ++plane) {
    rotatePlane(source.baseAddress(plane), source.bytesPerRow(plane),
                destination.baseAddress(plane), destination.bytesPerRow(plane),
                source.planeWidth(plane), source.planeHeight(plane), source.bytesPerSample(plane),
                turn);
  }
}

}  // namespace platform::media
