/*
 * Stores the palette's colours along with their linear and Oklab forms, computed once so that
 * per-pixel code can read them directly.
 */
#include "gif_encoder/Palette.h"

#include <algorithm>

#include "gif_encoder/ColorMath.h"

namespace halvard::gif {

Palette::Palette(std::vector<Rgb> colors) : colors_(std::move(colors)) {
  // An empty palette still gets one slot, so reading index 0 stays within bounds.
  const size_t slots = std::max<size_t>(colors_.size(), 1);
  oklab_.resize(slots);
  linear_.resize(slots);
  for (size_t i = 0; i < colors_.size(); ++i) {
    linear_[i] = ColorMath::linear(colors_[i][0], colors_[i][1], colors_[i][2]);
    oklab_[i] = ColorMath::oklab(linear_[i]);
  }
}

}  // namespace halvard::gif
