// Palette: the GIF's global colours with their linear-light and OkLab forms.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gif_encoder/Float3.h"

namespace halvard::gif {

using Rgb = std::array<uint8_t, 3>;

// Immutable after construction; shared and read concurrently without locks.
class Palette {
 public:
  explicit Palette(std::vector<Rgb> colors);

  int count() const { return static_cast<int>(colors_.size()); }
  const std::vector<Rgb>& colors() const { return colors_; }
  const Float3* oklab() const { return oklab_.data(); }
  const Float3* linear() const { return linear_.data(); }

 private:
  std::vector<Rgb> colors_;
  std::vector<Float3> oklab_;   // max(count, 1) entries
  std::vector<Float3> linear_;  // max(count, 1) entries
};

}  // namespace halvard::gif
