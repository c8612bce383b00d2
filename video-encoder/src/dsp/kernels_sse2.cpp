// SSE2 kernels. Every one gives exactly the scalar kernel's result.
#include <emmintrin.h>

#include <cstring>

#include "dsp/deblock.h"
#include "dsp/kernels.h"
#include "dsp/scalar.h"

namespace video_encoder::dsp {
namespace {

// Reads exactly 4 bytes and zeroes the upper 12. The memcpy lets p have any alignment, so a block
// at the edge of a buffer can be loaded without touching its neighbours.
inline __m128i load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
// Reads exactly 8 bytes at any alignment and zeroes the upper half; the kernels below rely on both
// when they widen or accumulate a half register.
inline __m128i load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i loadu(const void* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeu(void* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// Takes the larger of v and -v. The value -32768 has no positive counterpart in 16 bits and would
// come back unchanged, so callers must keep their lanes above it.
inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
// Folds four lanes into one: 0x4E swaps the 64-bit halves and 0xB1 swaps neighbouring lanes. For
// [1, 2, 3, 4] the first add gives [4, 6, 4, 6] and the second puts 10 in every lane.
inline int32_t hsum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return _mm_cvtsi128_si32(v);
}
// Sign-extends the low (lo) or high four 16-bit lanes to 32 bits.
inline __m128i ext_lo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
// Pairing each lane with itself puts a copy in the upper half of a 32-bit lane, and the arithmetic
// shift then brings it down with its sign: 0xFFFE becomes 0xFFFEFFFE and then -2.
inline __m128i ext_hi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// Transposes a 4x4 block of 16-bit values held as [A | B], [C | D] (four lanes per row) into
// [col0 | col1], [col2 | col3].
inline void transpose4x4_16(__m128i& ab, __m128i& cd) {
  // With rows A to D, t0 holds a0 c0 a1 c1 a2 c2 a3 c3 and t1 holds the same pattern for B and D.
  // Interleaving those two yields a0 b0 c0 d0 a1 b1 c1 d1, which is the first two columns.
  const __m128i t0 = _mm_unpacklo_epi16(ab, cd);
  const __m128i t1 = _mm_unpackhi_epi16(ab, cd);
  ab = _mm_unpacklo_epi16(t0, t1);
  cd = _mm_unpackhi_epi16(t0, t1);
}

// In-register 4x4 transpose of 32-bit lanes.
inline void transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  // The temporaries must all be computed before r0 is written, because the arguments are both
  // input and output.
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t1);
  r1 = _mm_unpackhi_epi64(t0, t1);
  r2 = _mm_unpacklo_epi64(t2, t3);
  r3 = _mm_unpackhi_epi64(t2, t3);
}

// 8x8 transpose of 16-bit lanes.
inline void transpose8x8_16(__m128i* r) {
  // Three rounds of interleaving at 16, 32 and 64 bits gather 2, 4 and then 8 rows of a column
  // into one register. The a and b values are complete before r is overwritten, so the transpose
  // works in place.
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Unnormalised 8-point Hadamard across eight registers, lane by lane (output order is that of
// the fast transform; sums of magnitudes do not depend on it).
inline void hadamard8_across(__m128i* r) {
  // Butterflies at distances 1, 2 and 4. Each round at most doubles the magnitude, so one pass
  // turns residuals of up to 255 into at most 2040 and a second pass gives at most 16320, which
  // still fits a 16-bit lane.
  for (int d = 1; d < 8; d <<= 1) {
    for (int i = 0; i < 8; i += 2 * d) {
      for (int j = i; j < i + d; ++j) {
        const __m128i a = r[j], b = r[j + d];
        r[j] = _mm_add_epi16(a, b);
        r[j + d] = _mm_sub_epi16(a, b);
      }
    }
  }
}

// Sum of absolute 4x4 Hadamard coefficients of a - b, halved. If every difference is 1, the only
// nonzero coefficient is 16 and the result is 8.
uint32_t satd4x4_sse2(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb) {
  const __m128i z = _mm_setzero_si128();
  // Packs two rows of differences into one register, so the whole block fits in r01 and r23.
  // Widening to 16 bits before subtracting keeps the sign of the difference.
  auto row2 = [&](size_t y) {
    const __m128i pa = _mm_unpacklo_epi32(load4(a + y * sa), load4(a + (y + 1) * sa));
    const __m128i pb = _mm_unpacklo_epi32(load4(b + y * sb), load4(b + (y + 1) * sb));
    return _mm_sub_epi16(_mm_unpacklo_epi8(pa, z), _mm_unpacklo_epi8(pb, z));
  };
  __m128i r01 = row2(0), r23 = row2(2);
  for (int pass = 0; pass < 2; ++pass) {
    // Rows 0 and 2 and rows 1 and 3 are combined first. Regrouping the halves then lines up the
    // partners for the second butterfly, so one loop turn is a complete 4-point transform down the
    // columns.
    const __m128i s = _mm_add_epi16(r01, r23), d = _mm_sub_epi16(r01, r23);
    const __m128i x = _mm_unpacklo_epi64(s, d), y = _mm_unpackhi_epi64(s, d);
    r01 = _mm_add_epi16(x, y);
    r23 = _mm_sub_epi16(x, y);
    // The transpose makes the second pass work along the rows. None is needed afterwards because
    // the sum of magnitudes ignores coefficient positions.
    if (pass == 0) transpose4x4_16(r01, r23);
  }
  // Multiplying by 1 with madd adds neighbouring 16-bit magnitudes into 32-bit lanes, so the total
  // cannot overflow. Coefficients reach at most 16 * 255 = 4080, well inside what abs16 handles.
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i sum =
      _mm_add_epi32(_mm_madd_epi16(abs16(r01), ones), _mm_madd_epi16(abs16(r23), ones));
  return static_cast<uint32_t>(hsum32(sum)) >> 1;
}

// The 8x8 counterpart of satd4x4_sse2, with a rounded division by 4 in place of the halving.
// Differences that are all 1 give a single coefficient of 64, and (64 + 2) >> 2 is 16.
uint32_t sa8d8x8_sse2(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb) {
  const __m128i z = _mm_setzero_si128();
  __m128i r[8];
  for (int y = 0; y < 8; ++y) {
    r[y] = _mm_sub_epi16(_mm_unpacklo_epi8(load8(a + y * sa), z),
                         _mm_unpacklo_epi8(load8(b + y * sb), z));
  }
  hadamard8_across(r);
  // hadamard8_across combines registers, not lanes within one, so the block is turned between the
  // two passes to cover the other direction.
  transpose8x8_16(r);
  hadamard8_across(r);
  const __m128i ones = _mm_set1_epi16(1);
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) sum = _mm_add_epi32(sum, _mm_madd_epi16(abs16(r[i]), ones));
  return (static_cast<uint32_t>(hsum32(sum)) + 2) >> 2;
}

// Largest absolute sample difference over a w by h block, or 0 for an empty one. Each row is split
// into 16-sample steps, at most one 8-sample step and a scalar remainder: a width of 28 runs as 16
// + 8 + 4.
uint8_t max_abs_diff_sse2(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w,
                          size_t h) {
  __m128i m = _mm_setzero_si128();
  uint8_t tail = 0;
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* pa = a + y * sa;
    const uint8_t* pb = b + y * sb;
    size_t x = 0;
    for (; x + 16 <= w; x += 16) {
      const __m128i va = loadu(pa + x), vb = loadu(pb + x);
      // Larger minus smaller gives the unsigned distance without leaving 8 bits: 10 and 250 yield
      // 240, where a signed byte difference would wrap.
      m = _mm_max_epu8(m, _mm_sub_epi8(_mm_max_epu8(va, vb), _mm_min_epu8(va, vb)));
    }
    // Chroma blocks and the change stamps' 8-sample rows; the upper lanes stay 0.
    if (x + 8 <= w) {
      const __m128i va = load8(pa + x), vb = load8(pb + x);
      m = _mm_max_epu8(m, _mm_sub_epi8(_mm_max_epu8(va, vb), _mm_min_epu8(va, vb)));
      x += 8;
    }
    if (x < w) {
      const uint8_t t = scalar::max_abs_diff(pa + x, sa, pb + x, sb, w - x, 1);
      if (t > tail) tail = t;
    }
  }
  // The vector maximum is still spread over 16 lanes, so it is merged here with the maximum of the
  // scalar remainders.
  alignas(16) uint8_t lanes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), m);
  for (uint8_t v : lanes) tail = v > tail ? v : tail;
  return tail;
}

// Residual row of 4 samples as 32-bit lanes.
inline __m128i diff4(const uint8_t* s, const uint8_t* p) {
  const __m128i z = _mm_setzero_si128();
  const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(load4(s), z), _mm_unpacklo_epi8(load4(p), z));
  return ext_lo(d);
}

// Forward 4-point core transform across four registers.
inline void fdct4_across(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  // All sums and differences are taken before r0 is overwritten. The odd outputs weight them as 2
  // * d03 + d12 and d03 - 2 * d12, with the doubling done by shifts.
  const __m128i s03 = _mm_add_epi32(r0, r3), d03 = _mm_sub_epi32(r0, r3);
  const __m128i s12 = _mm_add_epi32(r1, r2), d12 = _mm_sub_epi32(r1, r2);
  r0 = _mm_add_epi32(s03, s12);
  r1 = _mm_add_epi32(_mm_slli_epi32(d03, 1), d12);
  r2 = _mm_sub_epi32(s03, s12);
  r3 = _mm_sub_epi32(d03, _mm_slli_epi32(d12, 1));
}

// Transforms src - pred and writes 16 coefficients to out in row order. Each register holds a row,
// so the first pass runs down the columns, and the two transposes turn the block for the row pass
// and back again.
void sub_dct4_sse2(const uint8_t* src, size_t ss, const uint8_t* pred, size_t ps, int16_t* out) {
  __m128i r0 = diff4(src, pred), r1 = diff4(src + ss, pred + ps);
  __m128i r2 = diff4(src + 2 * ss, pred + 2 * ps), r3 = diff4(src + 3 * ss, pred + 3 * ps);
  fdct4_across(r0, r1, r2, r3);  // columns
  transpose4(r0, r1, r2, r3);
  fdct4_across(r0, r1, r2, r3);  // rows
  transpose4(r0, r1, r2, r3);
  // The saturating pack loses nothing here: one pass scales by at most 6, so a coefficient is at
  // most 36 * 255 = 9180 in magnitude.
  storeu(out, _mm_packs_epi32(r0, r1));
  storeu(out + 8, _mm_packs_epi32(r2, r3));
}

// Inverse 4-point pass across four registers. The halvings of r1 and r3 round down, so odd inputs
// lose a bit and running rows and columns in a different order can change the result.
inline void idct4_across(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i e = _mm_add_epi32(r0, r2), f = _mm_sub_epi32(r0, r2);
  const __m128i g = _mm_sub_epi32(_mm_srai_epi32(r1, 1), r3);
  const __m128i h = _mm_add_epi32(r1, _mm_srai_epi32(r3, 1));
  r0 = _mm_add_epi32(e, h);
  r1 = _mm_add_epi32(f, g);
  r2 = _mm_sub_epi32(f, g);
  r3 = _mm_sub_epi32(e, h);
}

// Adds (x + 32) >> 6 of four 32-bit lanes to four destination samples, with clipping.
inline void add_row4(uint8_t* dst, __m128i lo) {
  const __m128i z = _mm_setzero_si128();
  const __m128i r = _mm_srai_epi32(_mm_add_epi32(lo, _mm_set1_epi32(32)), 6);
  const __m128i d = _mm_unpacklo_epi8(load4(dst), z);
  // Both the pack and the add saturate, so an extreme residual stays far above 255 or below 0
  // instead of wrapping, and the unsigned pack then clips it properly. For example, x = 100 adds 2
  // and x = -100 adds -2.
  const __m128i sum = _mm_adds_epi16(d, _mm_packs_epi32(r, r));
  const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
  std::memcpy(dst, &v, 4);
}

// Inverse transform of 16 coefficients in row order, added to the 4x4 block at dst. A lone first
// coefficient of 64 passes through both stages as 64 everywhere, and (64 + 32) >> 6 raises each
// sample by 1.
void add_idct4_sse2(uint8_t* dst, size_t ds, const int16_t* coef) {
  const __m128i c01 = loadu(coef), c23 = loadu(coef + 8);
  __m128i r0 = ext_lo(c01), r1 = ext_hi(c01), r2 = ext_lo(c23), r3 = ext_hi(c23);
  // The rows must be transformed first because of the rounding in idct4_across. Its pass works
  // between registers, hence a transpose before it and another before the column pass.
  transpose4(r0, r1, r2, r3);
  idct4_across(r0, r1, r2, r3);  // rows
  transpose4(r0, r1, r2, r3);
  idct4_across(r0, r1, r2, r3);  // columns
  add_row4(dst, r0);
  add_row4(dst + ds, r1);
  add_row4(dst + 2 * ds, r2);
  add_row4(dst + 3 * ds, r3);
}

// 8x8 blocks as 16 registers of four 32-bit lanes: r[2 * row + half].
inline void transpose8x8_32(__m128i* r) {
  // Blocks (i, j) of 4x4: transpose each, then swap the off-diagonal blocks.
  for (int bi = 0; bi < 2; ++bi) {
    for (int bj = 0; bj < 2; ++bj) {
      // With the layout r[2 * row + half], bi picks the upper or lower four rows and bj the left
      // or right four columns.
      transpose4(r[2 * (4 * bi + 0) + bj], r[2 * (4 * bi + 1) + bj], r[2 * (4 * bi + 2) + bj],
                 r[2 * (4 * bi + 3) + bj]);
    }
  }
  for (int k = 0; k < 4; ++k) {
    // Exchanges the right half of row k with the left half of row k + 4, which moves the top-right
    // and bottom-left 4x4 blocks into each other's place.
    const __m128i t = r[2 * k + 1];
    r[2 * k + 1] = r[2 * (4 + k)];
    r[2 * (4 + k)] = t;
  }
}

// Forward 1-D 8-point pass across the eight rows, for one half (four columns).
inline void fdct8_across(__m128i* r, int half) {
  // R(i) is row i of the chosen half, by reference. A full pass needs one call with half 0 and one
  // with half 1; the halves share no data, so the order of those two calls is free.
  auto R = [&](int i) -> __m128i& { return r[2 * i + half]; };
  const __m128i a0 = _mm_add_epi32(R(0), R(7)), a1 = _mm_add_epi32(R(1), R(6));
  const __m128i a2 = _mm_add_epi32(R(2), R(5)), a3 = _mm_add_epi32(R(3), R(4));
  const __m128i a4 = _mm_sub_epi32(R(0), R(7)), a5 = _mm_sub_epi32(R(1), R(6));
  const __m128i a6 = _mm_sub_epi32(R(2), R(5)), a7 = _mm_sub_epi32(R(3), R(4));
  const __m128i b0 = _mm_add_epi32(a0, a3), b1 = _mm_add_epi32(a1, a2);
  const __m128i b2 = _mm_sub_epi32(a0, a3), b3 = _mm_sub_epi32(a1, a2);
  // Terms such as a4 + (a4 >> 1) are a weight of 1.5 in integers, with the half rounded down. The
  // shifts must stay exactly where they are, since moving one past an addition changes the
  // rounding.
  const __m128i b4 = _mm_add_epi32(_mm_add_epi32(a5, a6), _mm_add_epi32(a4, _mm_srai_epi32(a4, 1)));
  const __m128i b5 = _mm_sub_epi32(_mm_sub_epi32(a4, a7), _mm_add_epi32(a6, _mm_srai_epi32(a6, 1)));
  const __m128i b6 = _mm_sub_epi32(_mm_add_epi32(a4, a7), _mm_add_epi32(a5, _mm_srai_epi32(a5, 1)));
  const __m128i b7 = _mm_add_epi32(_mm_sub_epi32(a5, a6), _mm_add_epi32(a7, _mm_srai_epi32(a7, 1)));
  // The outputs overwrite the input rows, which is possible only because every a and b value has
  // been computed by now.
  R(0) = _mm_add_epi32(b0, b1);
  R(1) = _mm_add_epi32(b4, _mm_srai_epi32(b7, 2));
  R(2) = _mm_add_epi32(b2, _mm_srai_epi32(b3, 1));
  R(3) = _mm_add_epi32(b5, _mm_srai_epi32(b6, 2));
  R(4) = _mm_sub_epi32(b0, b1);
  R(5) = _mm_sub_epi32(b6, _mm_srai_epi32(b5, 2));
  R(6) = _mm_sub_epi32(_mm_srai_epi32(b2, 1), b3);
  R(7) = _mm_sub_epi32(_mm_srai_epi32(b4, 2), b7);
}

// Inverse 8-point pass over one half, addressed as in fdct8_across. The inputs are copied to d0 to
// d7 first, since the results go back into the same registers.
inline void idct8_across(__m128i* r, int half) {
  auto R = [&](int i) -> __m128i& { return r[2 * i + half]; };
  const __m128i d0 = R(0), d1 = R(1), d2 = R(2), d3 = R(3), d4 = R(4), d5 = R(5), d6 = R(6),
                d7 = R(7);
  const __m128i e0 = _mm_add_epi32(d0, d4);
  const __m128i e1 = _mm_sub_epi32(_mm_sub_epi32(d5, d3), _mm_add_epi32(d7, _mm_srai_epi32(d7, 1)));
  const __m128i e2 = _mm_sub_epi32(d0, d4);
  const __m128i e3 = _mm_sub_epi32(_mm_add_epi32(d1, d7), _mm_add_epi32(d3, _mm_srai_epi32(d3, 1)));
  const __m128i e4 = _mm_sub_epi32(_mm_srai_epi32(d2, 1), d6);
  const __m128i e5 = _mm_add_epi32(_mm_sub_epi32(d7, d1), _mm_add_epi32(d5, _mm_srai_epi32(d5, 1)));
  const __m128i e6 = _mm_add_epi32(d2, _mm_srai_epi32(d6, 1));
  const __m128i e7 = _mm_add_epi32(_mm_add_epi32(d3, d5), _mm_add_epi32(d1, _mm_srai_epi32(d1, 1)));
  // The odd part mixes e1 with e7 and e3 with e5 using quarter weights that round down. The final
  // butterflies then pair each even term with an odd one, giving mirrored outputs such as f0 + f7
  // in row 0 and f0 - f7 in row 7.
  const __m128i f0 = _mm_add_epi32(e0, e6), f1 = _mm_add_epi32(e1, _mm_srai_epi32(e7, 2));
  const __m128i f2 = _mm_add_epi32(e2, e4), f3 = _mm_add_epi32(e3, _mm_srai_epi32(e5, 2));
  const __m128i f4 = _mm_sub_epi32(e2, e4), f5 = _mm_sub_epi32(_mm_srai_epi32(e3, 2), e5);
  const __m128i f6 = _mm_sub_epi32(e0, e6), f7 = _mm_sub_epi32(e7, _mm_srai_epi32(e1, 2));
  R(0) = _mm_add_epi32(f0, f7);
  R(1) = _mm_add_epi32(f2, f5);
  R(2) = _mm_add_epi32(f4, f3);
  R(3) = _mm_add_epi32(f6, f1);
  R(4) = _mm_sub_epi32(f6, f1);
  R(5) = _mm_sub_epi32(f4, f3);
  R(6) = _mm_sub_epi32(f2, f5);
  R(7) = _mm_sub_epi32(f0, f7);
}

// The 8x8 form of sub_dct4_sse2: 64 coefficients go to out in row order. Widening to 32 bits takes
// two registers per row, so each pass is run once per half.
void sub_dct8_sse2(const uint8_t* src, size_t ss, const uint8_t* pred, size_t ps, int16_t* out) {
  const __m128i z = _mm_setzero_si128();
  __m128i r[16];
  for (int y = 0; y < 8; ++y) {
    const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(load8(src + y * ss), z),
                                    _mm_unpacklo_epi8(load8(pred + y * ps), z));
    r[2 * y] = ext_lo(d);
    r[2 * y + 1] = ext_hi(d);
  }
  fdct8_across(r, 0);  // columns
  fdct8_across(r, 1);
  transpose8x8_32(r);
  fdct8_across(r, 0);  // rows
  fdct8_across(r, 1);
  transpose8x8_32(r);
  // The pack does not saturate: the largest coefficient comes from a flat residual of 255 and is
  // 64 * 255 = 16320.
  for (int y = 0; y < 8; ++y) storeu(out + 8 * y, _mm_packs_epi32(r[2 * y], r[2 * y + 1]));
}

// Adds the inverse transform of 64 row-ordered coefficients to the 8x8 block at dst. As in
// add_idct4_sse2, the row pass has to come before the column pass to keep the rounding.
void add_idct8_sse2(uint8_t* dst, size_t ds, const int16_t* coef) {
  __m128i r[16];
  for (int y = 0; y < 8; ++y) {
    const __m128i c = loadu(coef + 8 * y);
    r[2 * y] = ext_lo(c);
    r[2 * y + 1] = ext_hi(c);
  }
  transpose8x8_32(r);
  idct8_across(r, 0);  // rows
  idct8_across(r, 1);
  transpose8x8_32(r);
  idct8_across(r, 0);  // columns
  idct8_across(r, 1);
  const __m128i z = _mm_setzero_si128(), k32 = _mm_set1_epi32(32);
  for (int y = 0; y < 8; ++y) {
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(r[2 * y], k32), 6);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(r[2 * y + 1], k32), 6);
    uint8_t* d = dst + y * ds;
    // Rounded residuals are packed and added with saturation before the unsigned pack clips to
    // 0..255. Just 8 bytes per row are read and written, so samples to the right of the block stay
    // untouched.
    const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(load8(d), z), _mm_packs_epi32(lo, hi));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(sum, sum));
  }
}

// Six-tap filter of six 16-bit vectors: (a + f) - 5 (b + e) + 20 (c + d).
inline __m128i tap6_16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  // Meant for 8-bit samples widened to 16 bits: the result then lies between -10 * 255 = -2550 and
  // 42 * 255 = 10710, so no lane overflows.
  const __m128i cd = _mm_add_epi16(c, d), be = _mm_add_epi16(b, e);
  return _mm_add_epi16(_mm_add_epi16(a, f), _mm_sub_epi16(_mm_mullo_epi16(cd, _mm_set1_epi16(20)),
                                                          _mm_mullo_epi16(be, _mm_set1_epi16(5))));
}
// Same filter for inputs that are already filtered once, whose results no longer fit 16 bits. SSE2
// has no 32-bit low multiply, so 20 is built as 16 + 4 and 5 as 4 + 1.
inline __m128i tap6_32(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  const __m128i cd = _mm_add_epi32(c, d), be = _mm_add_epi32(b, e);
  const __m128i cd20 = _mm_add_epi32(_mm_slli_epi32(cd, 4), _mm_slli_epi32(cd, 2));
  const __m128i be5 = _mm_add_epi32(_mm_slli_epi32(be, 2), be);
  return _mm_add_epi32(_mm_add_epi32(a, f), _mm_sub_epi32(cd20, be5));
}

// Produces one row of three half-sample planes: h filters horizontally, v vertically and c in both
// directions. It reads src from column -2 to width + 2 and from row -2 to row +3, so that border
// must exist, and scratch must hold width + 5 values.
void hpel_row_sse2(const uint8_t* src, ptrdiff_t stride, uint8_t* h, uint8_t* v, uint8_t* c,
                   size_t width, int32_t* scratch) {
  const __m128i z = _mm_setzero_si128();
  // The horizontal filter over the vertical results needs two extra columns on the left and three
  // on the right. scratch[i] therefore belongs to column i - 2; a width of 16 fills 21 entries.
  const ptrdiff_t n = static_cast<ptrdiff_t>(width) + 5;
  ptrdiff_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint8_t* s = src + i - 2;
    const __m128i t = tap6_16(
        _mm_unpacklo_epi8(load8(s - 2 * stride), z), _mm_unpacklo_epi8(load8(s - stride), z),
        _mm_unpacklo_epi8(load8(s), z), _mm_unpacklo_epi8(load8(s + stride), z),
        _mm_unpacklo_epi8(load8(s + 2 * stride), z), _mm_unpacklo_epi8(load8(s + 3 * stride), z));
    // The vertical sums are stored without rounding or clipping, because c must be filtered from
    // the full-precision values and not from the finished v samples.
    storeu(scratch + i, ext_lo(t));
    storeu(scratch + i + 4, ext_hi(t));
  }
  for (; i < n; ++i) {
    const uint8_t* s = src + i - 2;
    scratch[i] = s[-2 * stride] - 5 * s[-stride] + 20 * s[0] + 20 * s[stride] - 5 * s[2 * stride] +
                 s[3 * stride];
  }
  const ptrdiff_t w = static_cast<ptrdiff_t>(width);
  ptrdiff_t x = 0;
  const __m128i k16 = _mm_set1_epi16(16), k16d = _mm_set1_epi32(16), k512 = _mm_set1_epi32(512);
  for (; x + 8 <= w; x += 8) {
    const uint8_t* s = src + x;
    const __m128i hh =
        tap6_16(_mm_unpacklo_epi8(load8(s - 2), z), _mm_unpacklo_epi8(load8(s - 1), z),
                _mm_unpacklo_epi8(load8(s), z), _mm_unpacklo_epi8(load8(s + 1), z),
                _mm_unpacklo_epi8(load8(s + 2), z), _mm_unpacklo_epi8(load8(s + 3), z));
    const __m128i hr = _mm_srai_epi16(_mm_add_epi16(hh, k16), 5);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(h + x), _mm_packus_epi16(hr, hr));
    // Skips the two left border columns, so V[0] is the vertical sum at column x.
    const int32_t* V = scratch + x + 2;
    const __m128i v0 = _mm_srai_epi32(_mm_add_epi32(loadu(V), k16d), 5);
    const __m128i v1 = _mm_srai_epi32(_mm_add_epi32(loadu(V + 4), k16d), 5);
    const __m128i vp = _mm_packs_epi32(v0, v1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x), _mm_packus_epi16(vp, vp));
    __m128i cc[2];
    for (int k = 0; k < 2; ++k) {
      const int32_t* q = V + 4 * k;
      // Two filter stages each have a gain of 32, hence the shift by 10 with 512 for rounding. In
      // a flat area of 100 the scratch values are 3200, the second stage gives 102400, and the
      // result is 100 again.
      cc[k] = _mm_srai_epi32(_mm_add_epi32(tap6_32(loadu(q - 2), loadu(q - 1), loadu(q),
                                                   loadu(q + 1), loadu(q + 2), loadu(q + 3)),
                                           k512),
                             10);
    }
    const __m128i cp = _mm_packs_epi32(cc[0], cc[1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c + x), _mm_packus_epi16(cp, cp));
  }
  // Handles the last width % 8 columns with the same formulas, since another vector step would
  // read and write past the row.
  for (; x < w; ++x) {
    const uint8_t* s = src + x;
    h[x] = scalar::clip_u8((s[-2] - 5 * s[-1] + 20 * s[0] + 20 * s[1] - 5 * s[2] + s[3] + 16) >> 5);
    const int32_t* vv = scratch + x + 2;
    v[x] = scalar::clip_u8((vv[0] + 16) >> 5);
    c[x] = scalar::clip_u8(
        (vv[-2] - 5 * vv[-1] + 20 * vv[0] + 20 * vv[1] - 5 * vv[2] + vv[3] + 512) >> 10);
  }
}

}  // namespace

// The luma deblocking filter on eight positions held as 16-bit lanes; p[0..3] are p0..p3 and
// q[0..3] q0..q3; bs, tc0 per lane. Results replace p[0..2] and q[0..2].
inline void luma_filter8(__m128i* p, __m128i* q, __m128i bs, __m128i tc0, int alpha, int beta) {
  // Both filters are computed for all lanes and the masks choose at the end, so lanes with
  // different strengths can share a call. All comparisons are strict: a difference equal to alpha
  // or beta leaves the lane unfiltered.
  const __m128i z = _mm_setzero_si128();
  const __m128i va = _mm_set1_epi16(static_cast<int16_t>(alpha));
  const __m128i vb = _mm_set1_epi16(static_cast<int16_t>(beta));
  const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
  const __m128i d_pq = abs16(_mm_sub_epi16(p[0], q[0]));
  const __m128i filt =
      _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi16(bs, z), _mm_cmpgt_epi16(va, d_pq)),
                    _mm_and_si128(_mm_cmpgt_epi16(vb, abs16(_mm_sub_epi16(p[1], p[0]))),
                                  _mm_cmpgt_epi16(vb, abs16(_mm_sub_epi16(q[1], q[0])))));
  const __m128i ap = _mm_cmpgt_epi16(vb, abs16(_mm_sub_epi16(p[2], p[0])));
  const __m128i aq = _mm_cmpgt_epi16(vb, abs16(_mm_sub_epi16(q[2], q[0])));
  const __m128i strong_bs = _mm_cmpeq_epi16(bs, four);
  // Normal filter.
  const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);  // masks are -1
  // A true mask is -1, so subtracting ap and aq raises the limit by one for each smooth side: tc0
  // = 2 with both set gives 4.
  const __m128i ntc = _mm_sub_epi16(z, tc);
  __m128i delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q[0], p[0]), 2),
                                _mm_add_epi16(_mm_sub_epi16(p[1], q[1]), four));
  // With p1 = p0 = 100 and q0 = q1 = 108 the step is (32 - 8 + 4) >> 3 = 3. A limit of 2 cuts it
  // to 2, and the edge samples become 102 and 106.
  delta = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(delta, 3), ntc), tc);
  const __m128i k255 = _mm_set1_epi16(255);
  auto clip255 = [&](__m128i v) { return _mm_min_epi16(_mm_max_epi16(v, z), k255); };
  const __m128i np0 = clip255(_mm_add_epi16(p[0], delta));
  const __m128i nq0 = clip255(_mm_sub_epi16(q[0], delta));
  const __m128i avg =
      _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p[0], q[0]), _mm_set1_epi16(1)), 1);
  const __m128i ntc0 = _mm_sub_epi16(z, tc0);
  // New value for the second sample on a side, limited by tc0 and not by the raised tc. It moves
  // x1 towards the mean of x2 and avg without passing it, so no clip to 0..255 is needed.
  auto side1 = [&](__m128i x2, __m128i x1) {
    const __m128i d =
        _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(x2, avg), _mm_slli_epi16(x1, 1)), 1);
    return _mm_add_epi16(x1, _mm_min_epi16(_mm_max_epi16(d, ntc0), tc0));
  };
  const __m128i np1 = side1(p[2], p[1]), nq1 = side1(q[2], q[1]);
  // Strong filter.
  const __m128i small =
      _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>((alpha >> 2) + 2)), d_pq);
  // Computes the strong result for side x, with y as the opposite side. Where a and small both
  // hold, three samples are smoothed; elsewhere only x0 changes, to the milder weak value. With
  // alpha = 40, small requires an edge step below 12.
  auto strong = [&](const __m128i* x, const __m128i* y, __m128i a, __m128i out[3]) {
    const __m128i x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], y0 = y[0], y1 = y[1];
    const __m128i s3 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x2, _mm_slli_epi16(x1, 1)),
                                    _mm_add_epi16(_mm_slli_epi16(x0, 1), _mm_slli_epi16(y0, 1))),
                      _mm_add_epi16(y1, four)),
        3);
    const __m128i s1 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(x2, x1), _mm_add_epi16(_mm_add_epi16(x0, y0), two)), 2);
    const __m128i s2 = _mm_srai_epi16(
        _mm_add_epi16(
            _mm_add_epi16(_mm_slli_epi16(x3, 1), _mm_add_epi16(_mm_slli_epi16(x2, 1), x2)),
            _mm_add_epi16(_mm_add_epi16(x1, x0), _mm_add_epi16(y0, four))),
        3);
    const __m128i weak = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(x1, 1), x0), _mm_add_epi16(y1, two)), 2);
    const __m128i use = _mm_and_si128(a, small);
    out[0] = _mm_or_si128(_mm_and_si128(use, s3), _mm_andnot_si128(use, weak));
    out[1] = _mm_or_si128(_mm_and_si128(use, s1), _mm_andnot_si128(use, x1));
    out[2] = _mm_or_si128(_mm_and_si128(use, s2), _mm_andnot_si128(use, x2));
  };
  // Results go to separate arrays because the second call still needs the original p samples;
  // writing into p after the first call would change the q side.
  __m128i sp[3], sq[3];
  strong(p, q, ap, sp);
  strong(q, p, aq, sq);
  auto pick = [&](__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  };
  // The second sample changes in the normal filter only where ap holds, and the third only in the
  // strong filter.
  const __m128i np[3] = {pick(strong_bs, sp[0], np0), pick(strong_bs, sp[1], pick(ap, np1, p[1])),
                         pick(strong_bs, sp[2], p[2])};
  const __m128i nq[3] = {pick(strong_bs, sq[0], nq0), pick(strong_bs, sq[1], pick(aq, nq1, q[1])),
                         pick(strong_bs, sq[2], q[2])};
  for (int i = 0; i < 3; ++i) {
    // Lanes that failed the edge test get their old values back, whatever the two filters computed
    // for them.
    p[i] = pick(filt, np[i], p[i]);
    q[i] = pick(filt, nq[i], q[i]);
  }
}

// rows[0..7] hold p3, p2, p1, p0, q0, q1, q2, q3 for 16 positions (bytes).
inline void luma_filter16(__m128i* rows, const uint8_t bs[4], int alpha, int beta, int index_a) {
  const __m128i z = _mm_setzero_si128();
  for (int half = 0; half < 2; ++half) {
    __m128i p[4], q[4];
    for (int i = 0; i < 4; ++i) {
      p[i] = half ? _mm_unpackhi_epi8(rows[3 - i], z) : _mm_unpacklo_epi8(rows[3 - i], z);
      q[i] = half ? _mm_unpackhi_epi8(rows[4 + i], z) : _mm_unpacklo_epi8(rows[4 + i], z);
    }
    const int b0 = bs[2 * half], b1 = bs[2 * half + 1];
    // The table has entries for strengths 1 to 3 only, so the guard prevents indexing it with -1
    // or 3. The 0 returned for strength 4 has no effect, because those lanes take the strong
    // result.
    auto tc_of = [&](int b) { return b > 0 && b < 4 ? deblock::TC0[index_a][b - 1] : 0; };
    const __m128i vbs = _mm_setr_epi16(b0, b0, b0, b0, b1, b1, b1, b1);
    const int t0 = tc_of(b0), t1 = tc_of(b1);
    const __m128i vtc = _mm_setr_epi16(t0, t0, t0, t0, t1, t1, t1, t1);
    luma_filter8(p, q, vbs, vtc, alpha, beta);
    for (int i = 0; i < 3; ++i) {
      const __m128i np = _mm_packus_epi16(half ? z : p[i], half ? p[i] : z);
      const __m128i nq = _mm_packus_epi16(half ? z : q[i], half ? q[i] : z);
      // The mask preserves the half that is not being processed, and the pack puts zeros there, so
      // the OR merges old and new bytes. Rows 0 and 7 are read but never written.
      const __m128i keep = half ? _mm_set_epi64x(0, -1) : _mm_set_epi64x(-1, 0);
      rows[3 - i] = _mm_or_si128(_mm_and_si128(rows[3 - i], keep), np);
      rows[4 + i] = _mm_or_si128(_mm_and_si128(rows[4 + i], keep), nq);
    }
  }
}

// 16x8 bytes <-> 8x16 bytes transposes for vertical edges.
inline void transpose16x8(const __m128i* in, __m128i* out) {
  // in: 16 registers with 8 valid low bytes each; out: 8 registers of 16 bytes.
  __m128i a[8];
  // Each round doubles the number of lines gathered per column: 2 here, then 4, 8 and finally 16.
  // At the end, byte y of out[x] is byte x of in[y].
  for (int i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(in[2 * i], in[2 * i + 1]);
  __m128i b[8];
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
    b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
  }
  __m128i c[8];
  for (int i = 0; i < 2; ++i) {
    c[4 * i + 0] = _mm_unpacklo_epi32(b[4 * i], b[4 * i + 2]);
    c[4 * i + 1] = _mm_unpackhi_epi32(b[4 * i], b[4 * i + 2]);
    c[4 * i + 2] = _mm_unpacklo_epi32(b[4 * i + 1], b[4 * i + 3]);
    c[4 * i + 3] = _mm_unpackhi_epi32(b[4 * i + 1], b[4 * i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = _mm_unpacklo_epi64(c[i], c[4 + i]);
    out[2 * i + 1] = _mm_unpackhi_epi64(c[i], c[4 + i]);
  }
}

// Filters 16 positions along one edge. pix points at the first q0 sample, across steps over the
// edge and along steps to the next position. Strengths of all zero return before any pixel is
// read.
void deblock_luma_sse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                       const uint8_t bs[4], int index_a) {
  if ((bs[0] | bs[1] | bs[2] | bs[3]) == 0) return;
  __m128i rows[8];
  // The positions are contiguous in memory, so each row loads directly as one register. Only the
  // six middle rows are stored, as the outermost ones never change.
  if (along == 1) {
    for (int i = 0; i < 8; ++i) rows[i] = loadu(pix + (i - 4) * across);
    luma_filter16(rows, bs, alpha, beta, index_a);
    for (int i = 1; i < 7; ++i) storeu(pix + (i - 4) * across, rows[i]);
    return;
  }
  // Samples that are contiguous in neither direction cannot be loaded as vectors, so the scalar
  // edge filter handles them.
  if (across != 1) {
    deblock::luma_edge(pix, across, along, alpha, beta, bs, index_a);
    return;
  }
  __m128i in[16];
  // Here the edge runs down the picture: each line supplies 4 samples on either side, and the
  // transpose brings them into the row layout luma_filter16 expects.
  for (int i = 0; i < 16; ++i) in[i] = load8(pix - 4 + i * along);
  transpose16x8(in, rows);
  luma_filter16(rows, bs, alpha, beta, index_a);
  // Back to 16 lines of 8 samples.
  alignas(16) uint8_t buf[8][16];
  for (int i = 0; i < 8; ++i) storeu(buf[i], rows[i]);
  for (int y = 0; y < 16; ++y) {
    uint8_t line[8];
    for (int x = 0; x < 8; ++x) line[x] = buf[x][y];
    std::memcpy(pix - 4 + y * along, line, 8);
  }
}

// Computes min((|c| * mf + round) >> shift, limit) with the sign of c and returns whether any
// level is nonzero. Coefficients go in groups of 8, so count should be a multiple of 8. With c =
// -100, mf = 16384, round = 32768 and shift = 17, the level is -12.
bool quant_sse2(const int16_t* coef, const uint16_t* mf, const uint32_t* round, uint32_t shift,
                int32_t limit, int16_t* levels, size_t count) {
  const __m128i z = _mm_setzero_si128();
  const __m128i sh = _mm_cvtsi32_si128(static_cast<int>(shift));
  // Levels are 16-bit lanes, so a larger limit is lowered to 32767; a plain cast could turn it
  // negative.
  const __m128i lim = _mm_set1_epi16(static_cast<int16_t>(limit > 32767 ? 32767 : limit));
  __m128i any = z;
  for (size_t i = 0; i < count; i += 8) {
    const __m128i c = loadu(coef + i);
    const __m128i s = _mm_srai_epi16(c, 15);
    // |c| as an unsigned 16-bit value (-32768 stays 32768).
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(c, s), s);
    const __m128i m = loadu(mf + i);
    // The low and high product halves are interleaved into full 32-bit products. The multiply must
    // be unsigned, because the magnitude can be 32768 and mf may use all 16 bits.
    const __m128i lo = _mm_mullo_epi16(a, m), hi = _mm_mulhi_epu16(a, m);
    __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
    p0 = _mm_srl_epi32(_mm_add_epi32(p0, loadu(round + i)), sh);
    p1 = _mm_srl_epi32(_mm_add_epi32(p1, loadu(round + i + 4)), sh);
    // The shifted values are below 2^17: the signed pack saturates at 32767 before the limit.
    __m128i l = _mm_min_epi16(_mm_packs_epi32(p0, p1), lim);
    // Collected before the sign returns. XOR with s and subtracting s then negates exactly the
    // lanes whose coefficient was negative.
    any = _mm_or_si128(any, l);
    l = _mm_sub_epi16(_mm_xor_si128(l, s), s);
    storeu(levels + i, l);
  }
  // The mask is 0xFFFF only if every lane stayed zero, so a zero count also returns false.
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, z)) != 0xFFFF;
}

// Vector code covers widths 16 and 8; other widths go to the scalar kernel. For width 8 the upper
// half of both registers is zero and adds nothing.
uint32_t sad_sse2(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h) {
  if (w != 16 && w != 8) return scalar::sad(a, sa, b, sb, w, h);
  __m128i sum = _mm_setzero_si128();
  for (size_t y = 0; y < h; ++y) {
    const __m128i va =
        w == 16 ? loadu(a + y * sa) : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + y * sa));
    const __m128i vb =
        w == 16 ? loadu(b + y * sb) : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + y * sb));
    // Yields one sum per 8-byte half, kept in separate 64-bit lanes until the return adds them.
    sum = _mm_add_epi64(sum, _mm_sad_epu8(va, vb));
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

// Rounded mean of two blocks, (a + b + 1) >> 1 per sample, so 1 and 2 give 2. Rows are split into
// 16, 8 and a scalar remainder as in max_abs_diff_sse2, and nothing past w is written.
void avg_sse2(uint8_t* dst, size_t sd, const uint8_t* a, size_t sa, const uint8_t* b, size_t sb,
              size_t w, size_t h) {
  for (size_t y = 0; y < h; ++y) {
    size_t x = 0;
    for (; x + 16 <= w; x += 16) {
      storeu(dst + y * sd + x, _mm_avg_epu8(loadu(a + y * sa + x), loadu(b + y * sb + x)));
    }
    if (x + 8 <= w) {
      const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + y * sa + x));
      const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + y * sb + x));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * sd + x), _mm_avg_epu8(va, vb));
      x += 8;
    }
    if (x < w) scalar::avg(dst + y * sd + x, sd, a + y * sa + x, sa, b + y * sb + x, sb, w - x, 1);
  }
}

namespace {

// Sums satd4x4_sse2 over a grid of 4x4 blocks, each halved on its own before adding. Both w and h
// must be multiples of 4, otherwise the last blocks reach outside the area.
uint32_t satd_sse2(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h) {
  uint32_t sum = 0;
  for (size_t y = 0; y < h; y += 4) {
    for (size_t x = 0; x < w; x += 4) sum += satd4x4_sse2(a + y * sa + x, sa, b + y * sb + x, sb);
  }
  return sum;
}

}  // namespace

namespace {

// Compares one block with four candidates that share the stride sr, writing the sums to out in the
// order of r.
void sad_x4_sse2(const uint8_t* a, size_t sa, const uint8_t* const* r, size_t sr, size_t w,
                 size_t h, uint32_t* out) {
  for (int k = 0; k < 4; ++k) out[k] = sad_sse2(a, sa, r[k], sr, w, h);
}

}  // namespace

// Installs these kernels in k, replacing what those entries held; any other entry keeps its value.
// Call it only where the processor supports SSE2.
void fill_sse2(Kernels& k) {
  k.sad_x4 = sad_x4_sse2;
  k.satd = satd_sse2;
  k.sad = sad_sse2;
  k.avg = avg_sse2;
  k.quant = quant_sse2;
  k.deblock_luma = deblock_luma_sse2;
  k.satd4x4 = satd4x4_sse2;
  k.sa8d8x8 = sa8d8x8_sse2;
  k.max_abs_diff = max_abs_diff_sse2;
  k.sub_dct4 = sub_dct4_sse2;
  k.sub_dct8 = sub_dct8_sse2;
  k.add_idct4 = add_idct4_sse2;
  k.add_idct8 = add_idct8_sse2;
  k.hpel_row = hpel_row_sse2;
}

}  // namespace video_encoder::dsp
