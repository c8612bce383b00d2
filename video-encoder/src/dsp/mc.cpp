// Half-sample row entry point (one scratch row per call) and chroma interpolation.
#include "dsp/mc.h"

#include <vector>

#include "dsp/kernels.h"

namespace video_encoder::dsp::mc {

void hpel_row(const uint8_t* src, ptrdiff_t stride, uint8_t* h, uint8_t* v, uint8_t* c,
              size_t width) {
  if (width == 0) return;
  std::vector<int32_t> scratch(width + 5 + 8);  // room for the vector kernels' last step
  kernels().hpel_row(src, stride, h, v, c, width, scratch.data());
}

void chroma_pred(const uint8_t* src, size_t stride, int fx, int fy, uint8_t* dst, size_t dst_stride,
                 int w, int h) {
  const int a = (8 - fx) * (8 - fy), b = fx * (8 - fy), c = (8 - fx) * fy, d = fx * fy;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s0 = src + static_cast<size_t>(y) * stride;
    const uint8_t* s1 = s0 + stride;
    uint8_t* o = dst + static_cast<size_t>(y) * dst_stride;
    for (int x = 0; x < w; ++x) {
      o[x] =
          static_cast<uint8_t>((a * s0[x] + b * s0[x + 1] + c * s1[x] + d * s1[x + 1] + 32) >> 6);
    }
  }
}

}  // namespace video_encoder::dsp::mc
