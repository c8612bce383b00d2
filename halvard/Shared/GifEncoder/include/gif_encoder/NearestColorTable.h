// NearestColorTable: the nearest and second-nearest palette entries of every sRGB grid cell.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "gif_encoder/ColorHistogram.h"
#include "gif_encoder/Palette.h"

namespace halvard::gif {

class ParallelLoop;

// Immutable after construction; read concurrently without locks.
class NearestColorTable {
 public:
  // Only the first 256 palette colours are considered (indices are bytes). An empty palette gives
  // (0, 0) everywhere.
  explicit NearestColorTable(const Palette& palette, ParallelLoop* loop = nullptr);

  // (nearest index, second-nearest index) for the colour's grid cell.
  std::array<uint8_t, 2> candidates(uint8_t r, uint8_t g, uint8_t b) const {
    return candidates_[colorCell(r, g, b)];
  }

 private:
  std::unique_ptr<std::array<uint8_t, 2>[]> candidates_;
};

}  // namespace halvard::gif
