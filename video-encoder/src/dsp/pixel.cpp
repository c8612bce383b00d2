// Bounds-checked entry points of the block distances.
#include "dsp/pixel.h"

#include <cstdlib>

#include "dsp/area.h"
#include "dsp/kernels.h"

namespace video_encoder::dsp {
// Defined in scalar.cpp as a wrapper over its file-local transform. It checks nothing itself, so
// h8 below does that first.
void h8_in_place(int32_t* x, size_t step);
}

namespace video_encoder::dsp::pixel {

uint32_t satd4x4(std::span<const uint8_t> a, size_t sa, std::span<const uint8_t> b, size_t sb) {
  check_area(a.size(), sa, 4, 4);
  check_area(b.size(), sb, 4, 4);
  return kernels().satd4x4(a.data(), sa, b.data(), sb);
}

uint32_t sa8d8x8(std::span<const uint8_t> a, size_t sa, std::span<const uint8_t> b, size_t sb) {
  check_area(a.size(), sa, 8, 8);
  check_area(b.size(), sb, 8, 8);
  return kernels().sa8d8x8(a.data(), sa, b.data(), sb);
}

void h8(std::span<int32_t, 64> x, size_t start, size_t step) {
  // The last entry touched is start + 7 * step: start 7 with step 8 ends at 63 and passes, start 8
  // aborts.
  if (step == 0 || start + 7 * step >= 64) std::abort();
  h8_in_place(x.data() + start, step);
}

}  // namespace video_encoder::dsp::pixel
