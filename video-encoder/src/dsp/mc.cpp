// Half-sample row entry point: one scratch row per call.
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

}  // namespace video_encoder::dsp::mc
