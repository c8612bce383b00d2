// GifPaletteSampler: gathers sample frames and makes the GIF's global palette from them.
#pragma once

#include <memory>

#include "gif_encoder/ColorHistogram.h"
#include "gif_encoder/GifFramePixels.h"
#include "gif_encoder/Palette.h"

namespace halvard::gif {

class ParallelLoop;

class GifPaletteSampler {
 public:
  static constexpr int kKmeansIterations = 12;

  // REQUIRES: pixelStride > 0.
  explicit GifPaletteSampler(int pixelStride) : pixelStride_(pixelStride) {}

  // Adds every pixelStride-th pixel of every pixelStride-th row, from (0, 0).
  void add(const GifFramePixels& frame);
  // Throws GifEncoderError (emptyPaletteSample) when no pixel was sampled.
  std::shared_ptr<const Palette> makePalette(int maxColors, ParallelLoop* loop = nullptr) const;

  const ColorHistogram& histogram() const { return histogram_; }

 private:
  ColorHistogram histogram_;
  int pixelStride_;
};

}  // namespace halvard::gif
