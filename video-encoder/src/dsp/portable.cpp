// Bounds-checked entry point of the largest absolute difference.
#include "dsp/portable.h"

#include "dsp/area.h"
#include "dsp/kernels.h"

namespace video_encoder::dsp::portable {

uint8_t max_abs_diff(std::span<const uint8_t> a, size_t sa, std::span<const uint8_t> b, size_t sb,
                     size_t w, size_t h) {
  if (w == 0 || h == 0) return 0;
  check_area(a.size(), sa, w, h);
  check_area(b.size(), sb, w, h);
  return kernels().max_abs_diff(a.data(), sa, b.data(), sb, w, h);
}

}  // namespace video_encoder::dsp::portable
