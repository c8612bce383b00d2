// dsp::mc: the six-tap half-sample interpolation of reference pictures (ITU-T H.264 clause
// 8.4.2.2.1, positions b, h and j) and the eighth-sample chroma interpolation (clause 8.4.2.2.2).
#pragma once

#include <cstddef>
#include <cstdint>

namespace video_encoder::dsp::mc {

// Computes positions x0 .. x0 + width - 1 of one row of the horizontal, vertical and centre
// half-sample planes. src points at full sample (x0, y) of a padded plane: rows y - 2 .. y + 3 and
// columns x0 - 2 .. x0 + width + 2 must lie inside it (the caller's padding guarantees that).
void hpel_row(const uint8_t* src, ptrdiff_t stride, uint8_t* h, uint8_t* v, uint8_t* c,
              size_t width);

// The bilinear chroma prediction of a w x h block whose top-left integer sample is src, at the
// eighth-sample fraction (fx, fy), 0..7 each; reads one column and one row beyond the block.
void chroma_pred(const uint8_t* src, size_t stride, int fx, int fy, uint8_t* dst, size_t dst_stride,
                 int w, int h);

}  // namespace video_encoder::dsp::mc
