// PaletteBuilder: turns a colour histogram into a palette by variance splits and k-means in OkLab.
#pragma once

#include <memory>
#include <vector>

#include "gif_encoder/ColorHistogram.h"
#include "gif_encoder/Float3.h"
#include "gif_encoder/Palette.h"

namespace halvard::gif {

class ParallelLoop;

class PaletteBuilder {
 public:
  PaletteBuilder() = delete;

  struct Item {
    Float3 lab;        // OkLab of the cell's mean colour
    float weight = 0;  // the cell's pixel count
  };
  struct Box {
    int start = 0;  // half-open range of the items the box owns
    int end = 0;
    float weight = 0;
    Float3 sum;
    Float3 sumSquares;
  };

  // At most maxColors colours (one when maxColors < 2 and the histogram is not empty; none when it
  // is empty). Deterministic: the same histogram gives the same palette on every machine.
  static std::shared_ptr<const Palette> build(const ColorHistogram& histogram, int maxColors,
                                              int kmeansIterations, ParallelLoop* loop = nullptr);
  // Reorders items in place; returns the box centres.
  static std::vector<Float3> splitByVariance(std::vector<Item>& items, int maxColors);
  static std::vector<Float3> refineByKmeans(const std::vector<Item>& items,
                                            std::vector<Float3> centers, int iterations,
                                            ParallelLoop* loop = nullptr);
};

}  // namespace halvard::gif
