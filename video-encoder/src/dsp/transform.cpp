// Bounds-checked entry points of the block transforms.
#include "dsp/transform.h"

#include "dsp/area.h"
#include "dsp/kernels.h"
#include "dsp/scalar.h"

namespace video_encoder::dsp::transform {

// Checks picture areas against their spans, then hands raw pointers to the kernel table; the
// kernels receive no lengths, so the check has to come first. Coefficient spans have a fixed
// extent of 16 or 64 and need no area check. add_dc4 and hadamard4_dc_fwd compute in place here
// and use no entry of the table.
void sub_dct4(std::span<const uint8_t> src, size_t ss, std::span<const uint8_t> pred, size_t ps,
              std::span<int16_t, 16> out) {
  check_area(src.size(), ss, 4, 4);
  check_area(pred.size(), ps, 4, 4);
  kernels().sub_dct4(src.data(), ss, pred.data(), ps, out.data());
}

void sub_dct8(std::span<const uint8_t> src, size_t ss, std::span<const uint8_t> pred, size_t ps,
              std::span<int16_t, 64> out) {
  check_area(src.size(), ss, 8, 8);
  check_area(pred.size(), ps, 8, 8);
  kernels().sub_dct8(src.data(), ss, pred.data(), ps, out.data());
}

void add_idct4(std::span<uint8_t> dst, size_t stride, std::span<const int16_t, 16> coef) {
  check_area(dst.size(), stride, 4, 4);
  kernels().add_idct4(dst.data(), stride, coef.data());
}

void add_idct8(std::span<uint8_t> dst, size_t stride, std::span<const int16_t, 64> coef) {
  check_area(dst.size(), stride, 8, 8);
  kernels().add_idct8(dst.data(), stride, coef.data());
}

void add_dc4(std::span<uint8_t> dst, size_t stride, int32_t dc) {
  check_area(dst.size(), stride, 4, 4);
  // Adding 32 rounds dc / 64 to the nearest integer: 100 gives 2 and -40 gives -1.
  const int32_t r = (dc + 32) >> 6;
  for (size_t y = 0; y < 4; ++y) {
    for (size_t x = 0; x < 4; ++x) dst[y * stride + x] = scalar::clip_u8(dst[y * stride + x] + r);
  }
}

void hadamard4_dc_fwd(std::span<int32_t, 16> f) {
  int32_t t[16];
  for (int y = 0; y < 4; ++y) {
    const int32_t* r = f.data() + 4 * y;
    const int32_t s01 = r[0] + r[1], d01 = r[0] - r[1], s23 = r[2] + r[3], d23 = r[2] - r[3];
    t[4 * y + 0] = s01 + s23;
    t[4 * y + 1] = s01 - s23;
    // Outputs are ordered by rising number of sign changes: this one is r0 - r1 - r2 + r3, the
    // next r0 - r1 + r2 - r3.
    t[4 * y + 2] = d01 - d23;
    t[4 * y + 3] = d01 + d23;
  }
  // The row pass has read the whole of f by now, so the columns can overwrite it.
  for (int x = 0; x < 4; ++x) {
    const int32_t s01 = t[x] + t[4 + x], d01 = t[x] - t[4 + x];
    const int32_t s23 = t[8 + x] + t[12 + x], d23 = t[8 + x] - t[12 + x];
    f[x] = (s01 + s23 + 1) >> 1;
    f[4 + x] = (s01 - s23 + 1) >> 1;
    f[8 + x] = (d01 - d23 + 1) >> 1;
    f[12 + x] = (d01 + d23 + 1) >> 1;
  }
}

}  // namespace video_encoder::dsp::transform
