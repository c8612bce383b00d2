// dsp::mc: the six-tap half-sample interpolation of reference pictures (ITU-T H.264 clause
// 8.4.2.2.1, positions b, h and j).
#pragma once

#include <cstddef>
#include <cstdint>

namespace video_encoder::dsp::mc {

// Computes positions x0 .. x0 + width - 1 of one row of the horizontal, vertical and centre
// half-sample planes. src points at full sample (x0, y) of a padded plane: rows y - 2 .. y + 3 and
// columns x0 - 2 .. x0 + width + 2 must lie inside it (the caller's padding guarantees that).
void hpel_row(const uint8_t* src, ptrdiff_t stride, uint8_t* h, uint8_t* v, uint8_t* c,
              size_t width);

}  // namespace video_encoder::dsp::mc
