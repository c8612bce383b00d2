// Half-sample row entry point (one scratch row per call) and chroma interpolation.
#include "dsp/mc.h"

#include <algorithm>
#include <vector>

#include "dsp/kernels.h"

namespace video_encoder::dsp::mc {

void hpel_row(const uint8_t* src, ptrdiff_t stride, uint8_t* h, uint8_t* v, uint8_t* c,
              size_t width) {
  if (width == 0) return;
  // Room for the vector kernels' last step; rows of common pictures need no allocation.
  constexpr size_t kLocal = 4096;
  if (width + 5 + 8 <= kLocal) {
    int32_t scratch[kLocal];
    std::fill(scratch + width + 5, scratch + width + 13, 0);  // read, never used, past the row
    kernels().hpel_row(src, stride, h, v, c, width, scratch);
    return;
  }
  std::vector<int32_t> scratch(width + 5 + 8);
  kernels().hpel_row(src, stride, h, v, c, width, scratch.data());
}

void chroma_pred(const uint8_t* src, size_t stride, int fx, int fy, uint8_t* dst, size_t dst_stride,
                 int w, int h) {
  kernels().chroma_pred(src, stride, fx, fy, dst, dst_stride, w, h);
}

}  // namespace video_encoder::dsp::mc
