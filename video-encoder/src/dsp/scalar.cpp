// Scalar kernels and the scalar kernel table.
#include "dsp/scalar.h"

#include "dsp/deblock.h"

#include <cstdlib>

#include "dsp/kernels.h"

namespace video_encoder::dsp {
namespace scalar {
namespace {

// The 8-point Hadamard transform of SA8D, in place on x[0], x[step], ..., x[7 * step].
void h8(int32_t* x, size_t step) {
  // All eight inputs are loaded before the first store, which is what lets the transform overwrite
  // its own input.
  const int32_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
  const int32_t x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
  const int32_t s0 = x0 + x1 + x2 + x3, s1 = x4 + x5 + x6 + x7;
  const int32_t t0 = x0 + x2 - x1 - x3, t1 = x4 + x6 - x5 - x7;
  // Each output is a sum of all eight inputs with signs of plus or minus one, unscaled, so one
  // pass can grow a value at most eightfold.
  x[0] = s0 + s1;
  x[step] = t0 + t1;
  x[2 * step] = x0 + x1 + x4 + x5 - x2 - x3 - x6 - x7;
  x[3 * step] = x0 + x3 + x4 + x7 - x1 - x2 - x5 - x6;
  x[4 * step] = s0 - s1;
  x[5 * step] = t0 - t1;
  x[6 * step] = x0 + x1 + x6 + x7 - x2 - x3 - x4 - x5;
  x[7 * step] = x0 + x3 + x5 + x6 - x1 - x2 - x4 - x7;
}

// One 1-D pass of the forward 8x8 transform.
void dct8_1d(int32_t* d, size_t step) {
  const int32_t d0 = d[0], d1 = d[step], d2 = d[2 * step], d3 = d[3 * step];
  const int32_t d4 = d[4 * step], d5 = d[5 * step], d6 = d[6 * step], d7 = d[7 * step];
  // Mirrored inputs are folded into sums, which feed the even outputs, and differences, which feed
  // the odd ones. Eight equal inputs of 1 give b0 = b1 = 4, so d[0] = 8 and the rest are 0.
  const int32_t a0 = d0 + d7, a1 = d1 + d6, a2 = d2 + d5, a3 = d3 + d4;
  const int32_t a4 = d0 - d7, a5 = d1 - d6, a6 = d2 - d5, a7 = d3 - d4;
  const int32_t b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
  // a4 + (a4 >> 1) stands for 1.5 * a4 without a multiplication. The shift rounds down, also for
  // negative values (-3 >> 1 is -2), so these terms can't be regrouped freely without changing
  // results.
  const int32_t b4 = a5 + a6 + a4 + (a4 >> 1);
  const int32_t b5 = a4 - a7 - a6 - (a6 >> 1);
  const int32_t b6 = a4 + a7 - a5 - (a5 >> 1);
  const int32_t b7 = a5 - a6 + a7 + (a7 >> 1);
  d[0] = b0 + b1;
  d[step] = b4 + (b7 >> 2);
  d[2 * step] = b2 + (b3 >> 1);
  d[3 * step] = b5 + (b6 >> 2);
  d[4 * step] = b0 - b1;
  d[5 * step] = b6 - (b5 >> 2);
  d[6 * step] = (b2 >> 1) - b3;
  d[7 * step] = (b4 >> 2) - b7;
}

// One 1-D pass of the inverse 8x8 transform (ITU-T H.264 clause 8.5.13.2).
void idct8_1d(int32_t* d, size_t step) {
  const int32_t d0 = d[0], d1 = d[step], d2 = d[2 * step], d3 = d[3 * step];
  const int32_t d4 = d[4 * step], d5 = d[5 * step], d6 = d[6 * step], d7 = d[7 * step];
  // The even inputs build e0, e2, e4 and e6, the odd ones e1, e3, e5 and e7. The two halves meet
  // only in the final butterfly, where output k and output 7 - k are the sum and difference of the
  // same pair.
  const int32_t e0 = d0 + d4, e1 = -d3 + d5 - d7 - (d7 >> 1);
  const int32_t e2 = d0 - d4, e3 = d1 + d7 - d3 - (d3 >> 1);
  const int32_t e4 = (d2 >> 1) - d6, e5 = -d1 + d7 + d5 + (d5 >> 1);
  const int32_t e6 = d2 + (d6 >> 1), e7 = d3 + d5 + d1 + (d1 >> 1);
  const int32_t f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
  const int32_t f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
  d[0] = f0 + f7;
  d[step] = f2 + f5;
  d[2 * step] = f4 + f3;
  d[3 * step] = f6 + f1;
  d[4 * step] = f6 - f1;
  d[5 * step] = f4 - f3;
  d[6 * step] = f2 - f5;
  d[7 * step] = f0 - f7;
}

}  // namespace

uint32_t satd4x4(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb) {
  int32_t d[16];
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) d[4 * y + x] = int32_t{a[y * sa + x]} - int32_t{b[y * sb + x]};
  }
  // Horizontal butterflies. The outputs are not in frequency order, which is harmless because only
  // their absolute values are summed later.
  for (int y = 0; y < 4; ++y) {
    int32_t* r = d + 4 * y;
    const int32_t s01 = r[0] + r[1], d01 = r[0] - r[1], s23 = r[2] + r[3], d23 = r[2] - r[3];
    r[0] = s01 + s23;
    r[1] = s01 - s23;
    r[2] = d01 - d23;
    r[3] = d01 + d23;
  }
  uint32_t sum = 0;
  for (int x = 0; x < 4; ++x) {
    const int32_t s01 = d[x] + d[4 + x], d01 = d[x] - d[4 + x];
    const int32_t s23 = d[8 + x] + d[12 + x], d23 = d[8 + x] - d[12 + x];
    // The vertical pass adds magnitudes directly and never stores its coefficients, so d holds
    // only half-transformed data when the loop ends.
    sum += static_cast<uint32_t>(std::abs(s01 + s23) + std::abs(s01 - s23) + std::abs(d01 - d23) +
                                 std::abs(d01 + d23));
  }
  // The four outputs of a column always add up to an even number, so the sum is even and halving
  // loses nothing. A constant difference of 1 gives one coefficient of 16 and a result of 8.
  return sum >> 1;
}

uint32_t sa8d8x8(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb) {
  int32_t d[64];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) d[8 * y + x] = int32_t{a[y * sa + x]} - int32_t{b[y * sb + x]};
  }
  // Rows use step 1 and columns step 8 on the same array. With differences within ±255, two
  // eightfold gains stay within ±16320.
  for (int r = 0; r < 8; ++r) h8(d + 8 * r, 1);
  for (int c = 0; c < 8; ++c) h8(d + c, 8);
  uint32_t sum = 0;
  for (int32_t v : d) sum += static_cast<uint32_t>(std::abs(v));
  // Rounded division by 4: a constant difference of 1 leaves a single coefficient of 64, and (64 +
  // 2) >> 2 = 16.
  return (sum + 2) >> 2;
}

uint8_t max_abs_diff(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h) {
  uint8_t m = 0;
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const uint8_t p = a[y * sa + x], q = b[y * sb + x];
      // Subtracting the smaller from the larger keeps the result in 0..255, so the narrowing cast
      // drops nothing.
      const uint8_t diff = static_cast<uint8_t>(p > q ? p - q : q - p);
      if (diff > m) m = diff;
    }
  }
  return m;
}

uint32_t sad(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h) {
  uint32_t s = 0;
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const int d = a[y * sa + x] - b[y * sb + x];
      s += static_cast<uint32_t>(d < 0 ? -d : d);
    }
  }
  return s;
}

void avg(uint8_t* dst, size_t sd, const uint8_t* a, size_t sa, const uint8_t* b, size_t sb,
         size_t w, size_t h) {
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      // The sum is formed in int, so 255 + 255 + 1 doesn't wrap. Ties round up: 1 and 2 average to
      // 2.
      dst[y * sd + x] = static_cast<uint8_t>((a[y * sa + x] + b[y * sb + x] + 1) >> 1);
    }
  }
}

void sub_dct4(const uint8_t* src, size_t ss, const uint8_t* pred, size_t ps, int16_t* out) {
  int32_t d[16];
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) d[4 * y + x] = int32_t{src[y * ss + x]} - int32_t{pred[y * ps + x]};
  }
  int32_t t[16];
  // Rows: t = d · C^T.
  for (int y = 0; y < 4; ++y) {
    // s and d pair the outer and the inner samples of a row. The factors 1 and 2 are the whole
    // transform; its uneven row norms are not corrected here, so the coefficients come out
    // unnormalised.
    const int32_t* r = d + 4 * y;
    const int32_t s03 = r[0] + r[3], d03 = r[0] - r[3], s12 = r[1] + r[2], d12 = r[1] - r[2];
    t[4 * y + 0] = s03 + s12;
    t[4 * y + 1] = 2 * d03 + d12;
    t[4 * y + 2] = s03 - s12;
    t[4 * y + 3] = d03 - 2 * d12;
  }
  // Columns: C · t.
  for (int x = 0; x < 4; ++x) {
    const int32_t s03 = t[x] + t[12 + x], d03 = t[x] - t[12 + x];
    const int32_t s12 = t[4 + x] + t[8 + x], d12 = t[4 + x] - t[8 + x];
    // Narrowing is lossless: a row or column gains at most 6, and 255 * 36 = 9180 fits int16_t. A
    // constant residual of 1 gives out[0] = 16 and zeros elsewhere.
    out[x] = static_cast<int16_t>(s03 + s12);
    out[4 + x] = static_cast<int16_t>(2 * d03 + d12);
    out[8 + x] = static_cast<int16_t>(s03 - s12);
    out[12 + x] = static_cast<int16_t>(d03 - 2 * d12);
  }
}

void sub_dct8(const uint8_t* src, size_t ss, const uint8_t* pred, size_t ps, int16_t* out) {
  int32_t d[64];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) d[8 * y + x] = int32_t{src[y * ss + x]} - int32_t{pred[y * ps + x]};
  }
  // Columns go first here, while add_idct8 starts with rows. The inner shifts round, so swapping
  // the two passes can change low bits of the coefficients.
  for (int c = 0; c < 8; ++c) dct8_1d(d + c, 8);
  for (int r = 0; r < 8; ++r) dct8_1d(d + 8 * r, 1);
  // The largest gain is 8 per pass, so no value exceeds 255 * 64 = 16320 in magnitude and the cast
  // is lossless.
  for (int i = 0; i < 64; ++i) out[i] = static_cast<int16_t>(d[i]);
}

void add_idct4(uint8_t* dst, size_t ds, const int16_t* coef) {
  int32_t t[16];
  for (int y = 0; y < 4; ++y) {
    const int16_t* r = coef + 4 * y;
    const int32_t e = r[0] + r[2], f = r[0] - r[2];
    // The odd coefficients are halved by shifts that round down, so the row pass must stay before
    // the column pass to give the bit-exact result that the standard requires of every decoder.
    const int32_t g = (r[1] >> 1) - r[3], h = r[1] + (r[3] >> 1);
    t[4 * y + 0] = e + h;
    t[4 * y + 1] = f + g;
    t[4 * y + 2] = f - g;
    t[4 * y + 3] = e - h;
  }
  for (int x = 0; x < 4; ++x) {
    const int32_t e = t[x] + t[8 + x], f = t[x] - t[8 + x];
    const int32_t g = (t[4 + x] >> 1) - t[12 + x], h = t[4 + x] + (t[12 + x] >> 1);
    const int32_t r[4] = {e + h, f + g, f - g, e - h};
    for (int y = 0; y < 4; ++y) {
      // dst must already hold the prediction, since the residual is added to it in place. Adding
      // 32 before the shift rounds to nearest: a lone DC coefficient of 64 yields 64 everywhere,
      // and (64 + 32) >> 6 adds 1 to each sample.
      dst[y * ds + x] = clip_u8(dst[y * ds + x] + ((r[y] + 32) >> 6));
    }
  }
}

void add_idct8(uint8_t* dst, size_t ds, const int16_t* coef) {
  int32_t d[64];
  // Widened to 32 bits because idct8_1d works in place and its sums can exceed int16_t.
  for (int i = 0; i < 64; ++i) d[i] = coef[i];
  for (int r = 0; r < 8; ++r) idct8_1d(d + 8 * r, 1);
  for (int c = 0; c < 8; ++c) idct8_1d(d + c, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x)
      dst[y * ds + x] = clip_u8(dst[y * ds + x] + ((d[8 * y + x] + 32) >> 6));
  }
}

void hpel_row(const uint8_t* src, ptrdiff_t stride, uint8_t* h, uint8_t* v, uint8_t* c,
              size_t width, int32_t* scratch) {
  // scratch[i] holds the vertical intermediate of column x0 - 2 + i.
  const ptrdiff_t n = static_cast<ptrdiff_t>(width) + 5;
  // Covers two columns left of the row and three past its last sample, the reach of the horizontal
  // filter applied to these values for c. They stay unrounded and unclipped, between -2550 and
  // 10710 for 8-bit samples.
  for (ptrdiff_t i = 0; i < n; ++i) {
    const uint8_t* s = src + (i - 2);
    scratch[i] = s[-2 * stride] - 5 * s[-stride] + 20 * s[0] + 20 * s[stride] - 5 * s[2 * stride] +
                 s[3 * stride];
  }
  for (ptrdiff_t x = 0; x < static_cast<ptrdiff_t>(width); ++x) {
    const uint8_t* s = src + x;
    h[x] = clip_u8((s[-2] - 5 * s[-1] + 20 * s[0] + 20 * s[1] - 5 * s[2] + s[3] + 16) >> 5);
    const int32_t* vv = scratch + x + 2;  // V(x)
    v[x] = clip_u8((vv[0] + 16) >> 5);
    // The filter weights add up to 32, so one pass is scaled back by 5 bits and two by 10. On a
    // flat area of 100 the intermediates are 3200; v is 3216 >> 5 = 100 and c is (102400 + 512) >>
    // 10 = 100. Filtering the rounded v instead would give different samples.
    c[x] = clip_u8((vv[-2] - 5 * vv[-1] + 20 * vv[0] + 20 * vv[1] - 5 * vv[2] + vv[3] + 512) >> 10);
  }
}

}  // namespace scalar

namespace scalar {
void gather_pred(const uint8_t* samples, const uint8_t* table, uint8_t* dst, size_t n,
                 size_t stride) {
  for (size_t y = 0; y < n; ++y) {
    // The table is packed n entries to a row whatever the stride of dst, and each entry is an
    // index into samples, so the prediction mode lives entirely in the table.
    for (size_t x = 0; x < n; ++x) dst[y * stride + x] = samples[table[y * n + x]];
  }
}

void intra_costs(const uint8_t* samples, const uint8_t* const* tables, const uint8_t* src,
                 size_t src_stride, size_t n, uint32_t mask, uint32_t* dist) {
  uint8_t pred[64];
  for (int m = 0; m < 9; ++m) {
    // A mode whose bit is clear is skipped and its dist entry keeps its old value, so callers must
    // not read it as a cost.
    if (!(mask & (1u << m))) continue;
    gather_pred(samples, tables[m], pred, n, n);
    // pred holds 64 samples, so n may be at most 8, and any n other than 4 is measured as an 8x8
    // block.
    dist[m] = n == 4 ? satd4x4(src, src_stride, pred, n) : sa8d8x8(src, src_stride, pred, n);
  }
}

bool quant(const int16_t* coef, const uint16_t* mf, const uint32_t* round, uint32_t shift,
           int32_t limit, int16_t* levels, size_t count) {
  bool any = false;
  // Capping the limit at 32767 keeps both l and -l within int16_t.
  const int32_t lim = limit > 32767 ? 32767 : limit;
  for (size_t i = 0; i < count; ++i) {
    const int32_t c = coef[i];
    // Working on the magnitude makes rounding symmetric about zero. The cast through uint16_t also
    // maps -32768 to 32768, and its product with the largest mf still fits 32 bits.
    const uint32_t a = static_cast<uint16_t>(c < 0 ? -c : c);
    // With coef -10, mf 100, round 8 and shift 4, (1000 + 8) >> 4 = 63, and the sign is restored
    // below to give -63.
    int32_t l = static_cast<int32_t>((a * mf[i] + round[i]) >> shift);
    if (l > lim) l = lim;
    levels[i] = static_cast<int16_t>(c < 0 ? -l : l);
    any |= l != 0;
  }
  return any;
}

uint32_t satd(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h) {
  uint32_t sum = 0;
  // w and h must be multiples of 4: a width of 6 would still measure 8 columns.
  for (size_t y = 0; y < h; y += 4) {
    for (size_t x = 0; x < w; x += 4) sum += satd4x4(a + y * sa + x, sa, b + y * sb + x, sb);
  }
  return sum;
}

void chroma_pred(const uint8_t* src, size_t stride, int fx, int fy, uint8_t* dst, size_t dst_stride,
                 int w, int h) {
  // The weights always add up to 64, hence + 32 and >> 6 below. For fx = 2, fy = 4 they are 24, 8,
  // 24 and 8. At fraction 0 the extra column and row have weight 0 but are still read.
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

uint64_t ac_energy(const uint8_t* p, size_t stride, size_t n) {
  uint64_t s = 0, q = 0;
  for (size_t y = 0; y < n; ++y) {
    const uint8_t* row = p + y * stride;
    for (size_t x = 0; x < n; ++x) {
      s += row[x];
      q += uint64_t{row[x]} * row[x];
    }
  }
  // This is the sum of squared deviations from the mean; the shift divides by n * n, so n must be
  // 16 or 8. An 8x8 block with half its samples 0 and half 2 has q = 128 and s = 64, giving 128 -
  // 64 = 64.
  return q - ((s * s) >> (n == 16 ? 8 : 6));
}

void downscale_row(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t width) {
  for (size_t x = 0; x < width; ++x) {
    // width counts output samples, so a and b must each supply 2 * width. Samples 1, 2, 2, 2 give
    // (7 + 2) >> 2 = 2.
    dst[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
  }
}

void sad_x4(const uint8_t* a, size_t sa, const uint8_t* const* r, size_t sr, size_t w, size_t h,
            uint32_t* out) {
  // All four candidates share the stride sr, and out[k] belongs to r[k].
  for (int k = 0; k < 4; ++k) out[k] = sad(a, sa, r[k], sr, w, h);
}

bool same_block(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h) {
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      // Stops at the first mismatch; an empty block compares as equal.
      if (a[y * sa + x] != b[y * sb + x]) return false;
    }
  }
  return true;
}

void sad4x4_blocks(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t n,
                   uint32_t* out) {
  for (size_t y = 0; y < n; y += 4) {
    // Results are written in raster order, (n / 4) squared of them for n a multiple of 4. With n =
    // 16, out[5] is the block at x = 4, y = 4.
    for (size_t x = 0; x < n; x += 4) *out++ = sad(a + y * sa + x, sa, b + y * sb + x, sb, 4, 4);
  }
}

}  // namespace scalar

const Kernels& scalar_kernels() {
  // Entries are matched by position, so the order must follow the fields of Kernels. Neighbours
  // such as satd4x4 and sa8d8x8 share a signature, so swapping them would still compile. The
  // static is built once, and the returned reference stays valid.
  static const Kernels k = {scalar::satd4x4,     scalar::sa8d8x8,       scalar::max_abs_diff,
                            scalar::sub_dct4,    scalar::sub_dct8,      scalar::add_idct4,
                            scalar::add_idct8,   scalar::hpel_row,      scalar::gather_pred,
                            scalar::quant,       deblock::luma_edge,    scalar::intra_costs,
                            scalar::sad,         scalar::avg,           scalar::satd,
                            scalar::chroma_pred, scalar::ac_energy,     scalar::downscale_row,
                            scalar::sad_x4,      scalar::sad4x4_blocks, scalar::same_block};
  return k;
}

// Gives the file-local h8 external linkage, so pixel::h8 runs the very transform that sa8d8x8
// uses.
void h8_in_place(int32_t* x, size_t step) { scalar::h8(x, step); }

}  // namespace video_encoder::dsp
