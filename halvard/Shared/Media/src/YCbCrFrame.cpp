/*
 * Holds a picture as a full-size luma plane and an interleaved Cb/Cr plane at half size in both
 * directions. The planes get their size once, from the clamped dimensions, and are then filled
 * either from a per-pixel function or by clipping a two-plane buffer to fit.
 */
#include "halvard/media/YCbCrFrame.h"

#include <algorithm>
#include <cstring>

namespace halvard::media {

// Luma 0 with chroma 128 is black without any tint. A 5 by 3 frame gets 15 luma bytes and 2 * 1 *
// 2 = 4 chroma bytes.
YCbCrFrame::YCbCrFrame(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      luma_(static_cast<size_t>(width_) * height_, 0),
      chroma_(static_cast<size_t>(width_ / 2) * (height_ / 2) * 2, 128) {}

YCbCrFrame::YCbCrFrame(int width, int height, double timeMs,
                       const std::function<Sample(int, int)>& fill)
    : YCbCrFrame(width, height) {
  timeMs_ = timeMs;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) luma_[static_cast<size_t>(y) * width_ + x] = fill(x, y).y;
  }
  for (int cy = 0; cy < chromaHeight(); ++cy) {
    for (int cx = 0; cx < chromaWidth(); ++cx) {
      // Chroma is the top-left pixel of each 2 by 2 block, not an average.
      Sample s = fill(2 * cx, 2 * cy);
      size_t i = (static_cast<size_t>(cy) * chromaWidth() + cx) * 2;
      chroma_[i] = s.cb;
      chroma_[i + 1] = s.cr;
    }
  }
}

void YCbCrFrame::copy(const platform::media::PixelBuffer& buffer, double timeMs) {
  timeMs_ = timeMs;
  if (const uint8_t* plane = buffer.baseAddress(0)) {
    const int rows = std::min(buffer.planeHeight(0), height_);
    // Source rows may be padded, so source and destination advance by their own strides.
    const size_t bytes = std::min<size_t>(buffer.bytesPerRow(0), width_);
    for (int r = 0; r < rows; ++r) {
      std::memcpy(luma_.data() + static_cast<size_t>(r) * width_,
                  plane + static_cast<size_t>(r) * buffer.bytesPerRow(0), bytes);
    }
  }
  if (const uint8_t* plane = buffer.baseAddress(1)) {
    const size_t rowBytes = static_cast<size_t>(chromaWidth()) * 2;
    const int rows = std::min(buffer.planeHeight(1), height_ / 2);
    const size_t bytes = std::min<size_t>(buffer.bytesPerRow(1), rowBytes);
    for (int r = 0; r < rows; ++r) {
      std::memcpy(chroma_.data() + static_cast<size_t>(r) * rowBytes,
                  plane + static_cast<size_t>(r) * buffer.bytesPerRow(1), bytes);
    }
  }
}

}  // namespace halvard::media
