// YCbCrFrame: one full-range 8-bit 4:2:0 frame in memory, a packed luma plane and a packed
// interleaved Cb Cr plane, refilled by the frame reader for a whole pass.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace halvard::media {

// Not thread-safe: its owner reads it between calls of VideoFrameReader::readNextFrame.
class YCbCrFrame {
 public:
  struct Sample {
    uint8_t y, cb, cr;
  };

  // Black (luma 0, chroma 128), timeMs 0. Negative sizes count as 0.
  YCbCrFrame(int width, int height);
  // Luma from fill(x, y) row by row, then chroma from fill at the top-left pixel of each 2x2.
  YCbCrFrame(int width, int height, double timeMs, const std::function<Sample(int, int)>& fill);

  int width() const { return width_; }
  int height() const { return height_; }
  int chromaWidth() const { return width_ / 2; }
  int chromaHeight() const { return height_ / 2; }
  double timeMs() const { return timeMs_; }
  void setTimeMs(double timeMs) { timeMs_ = timeMs; }
  const std::vector<uint8_t>& luma() const { return luma_; }
  const std::vector<uint8_t>& chroma() const { return chroma_; }
  std::vector<uint8_t>& luma() { return luma_; }
  std::vector<uint8_t>& chroma() { return chroma_; }

  // Copies the planes of a bi-planar 4:2:0 buffer row by row (what it does not cover keeps the
  // earlier content) and sets timeMs.
  void copy(const platform::media::PixelBuffer& buffer, double timeMs);

  // REQUIRES: 0 <= x < width, 0 <= y < height.
  uint8_t lumaAt(int x, int y) const { return luma_[static_cast<size_t>(y) * width_ + x]; }
  std::pair<uint8_t, uint8_t> chromaAt(int x, int y) const {
    size_t i = (static_cast<size_t>(y / 2) * chromaWidth() + x / 2) * 2;
    return {chroma_[i], chroma_[i + 1]};
  }

 private:
  int width_;
  int height_;
  double timeMs_ = 0;
  std::vector<uint8_t> luma_;
  std::vector<uint8_t> chroma_;
};

}  // namespace halvard::media
