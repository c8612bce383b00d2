// AVX2 kernels (this file alone is compiled with -mavx2; the table only points here when the CPU
// has AVX2). Every one gives exactly the scalar kernel's result.
#include <immintrin.h>

#include <cstring>

#include "dsp/kernels.h"
#include "dsp/scalar.h"

namespace video_encoder::dsp {
namespace {

inline __m128i load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m256i loadu(const void* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// One butterfly stage of the in-lane 8-point Hadamard transform at distance d (lanes i and i + d
// become their sum and difference).
template <int kShuffle, int kBlend>
inline __m256i stage(__m256i v) {
  __m256i s;
  if constexpr (kShuffle == 1) {
    s = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xB1), 0xB1);
  } else {
    s = _mm256_shuffle_epi32(v, kShuffle);
  }
  return _mm256_blend_epi16(_mm256_add_epi16(v, s), _mm256_sub_epi16(s, v), kBlend);
}

uint32_t sa8d8x8_avx2(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb) {
  // Register i holds row i in its low half and row i + 4 in its high half.
  __m256i r[4];
  for (int i = 0; i < 4; ++i) {
    const __m256i pa =
        _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(load8(a + i * sa), load8(a + (i + 4) * sa)));
    const __m256i pb =
        _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(load8(b + i * sb), load8(b + (i + 4) * sb)));
    r[i] = _mm256_sub_epi16(pa, pb);
  }
  // Vertical transform: two stages across registers, the third across the two halves.
  const __m256i a0 = _mm256_add_epi16(r[0], r[1]), a1 = _mm256_sub_epi16(r[0], r[1]);
  const __m256i a2 = _mm256_add_epi16(r[2], r[3]), a3 = _mm256_sub_epi16(r[2], r[3]);
  __m256i t[4] = {_mm256_add_epi16(a0, a2), _mm256_sub_epi16(a0, a2), _mm256_add_epi16(a1, a3),
                  _mm256_sub_epi16(a1, a3)};
  __m256i sum = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
  for (__m256i& v : t) {
    const __m256i swapped = _mm256_permute2x128_si256(v, v, 0x01);
    // Low half: low + high; high half: high - low (the sign of a whole row does not change the
    // magnitudes that are summed).
    v = _mm256_blend_epi32(_mm256_add_epi16(v, swapped), _mm256_sub_epi16(v, swapped), 0xF0);
    // Horizontal transform inside each row.
    v = stage<1, 0xAA>(v);
    v = stage<0xB1, 0xCC>(v);
    v = stage<0x4E, 0xF0>(v);
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_abs_epi16(v), ones));
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return (static_cast<uint32_t>(_mm_cvtsi128_si32(s)) + 2) >> 2;
}

inline __m256i load16w(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline __m256i tap6_16(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f) {
  return _mm256_add_epi16(
      _mm256_add_epi16(a, f),
      _mm256_sub_epi16(_mm256_mullo_epi16(_mm256_add_epi16(c, d), _mm256_set1_epi16(20)),
                       _mm256_mullo_epi16(_mm256_add_epi16(b, e), _mm256_set1_epi16(5))));
}
inline __m256i tap6_32(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f) {
  return _mm256_add_epi32(
      _mm256_add_epi32(a, f),
      _mm256_sub_epi32(_mm256_mullo_epi32(_mm256_add_epi32(c, d), _mm256_set1_epi32(20)),
                       _mm256_mullo_epi32(_mm256_add_epi32(b, e), _mm256_set1_epi32(5))));
}
// Packs sixteen 16-bit lanes to sixteen clipped bytes, in order.
inline void store16_u8(uint8_t* dst, __m256i v) {
  const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(p));
}
// Packs two registers of eight 32-bit lanes (in order) to sixteen 16-bit lanes, in order.
inline __m256i pack32(__m256i lo, __m256i hi) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
}

void hpel_row_avx2(const uint8_t* src, ptrdiff_t stride, uint8_t* h, uint8_t* v, uint8_t* c,
                   size_t width, int32_t* scratch) {
  const ptrdiff_t n = static_cast<ptrdiff_t>(width) + 5;
  ptrdiff_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint8_t* s = src + i - 2;
    const __m256i t =
        tap6_16(load16w(s - 2 * stride), load16w(s - stride), load16w(s), load16w(s + stride),
                load16w(s + 2 * stride), load16w(s + 3 * stride));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scratch + i),
                        _mm256_cvtepi16_epi32(_mm256_castsi256_si128(t)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scratch + i + 8),
                        _mm256_cvtepi16_epi32(_mm256_extracti128_si256(t, 1)));
  }
  for (; i < n; ++i) {
    const uint8_t* s = src + i - 2;
    scratch[i] = s[-2 * stride] - 5 * s[-stride] + 20 * s[0] + 20 * s[stride] - 5 * s[2 * stride] +
                 s[3 * stride];
  }
  const ptrdiff_t w = static_cast<ptrdiff_t>(width);
  const __m256i k16 = _mm256_set1_epi16(16), k16d = _mm256_set1_epi32(16),
                k512 = _mm256_set1_epi32(512);
  ptrdiff_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const uint8_t* s = src + x;
    const __m256i hh = tap6_16(load16w(s - 2), load16w(s - 1), load16w(s), load16w(s + 1),
                               load16w(s + 2), load16w(s + 3));
    store16_u8(h + x, _mm256_srai_epi16(_mm256_add_epi16(hh, k16), 5));
    const int32_t* V = scratch + x + 2;
    const __m256i v0 = _mm256_srai_epi32(_mm256_add_epi32(loadu(V), k16d), 5);
    const __m256i v1 = _mm256_srai_epi32(_mm256_add_epi32(loadu(V + 8), k16d), 5);
    store16_u8(v + x, pack32(v0, v1));
    __m256i cc[2];
    for (int k = 0; k < 2; ++k) {
      const int32_t* q = V + 8 * k;
      cc[k] = _mm256_srai_epi32(_mm256_add_epi32(tap6_32(loadu(q - 2), loadu(q - 1), loadu(q),
                                                         loadu(q + 1), loadu(q + 2), loadu(q + 3)),
                                                 k512),
                                10);
    }
    store16_u8(c + x, pack32(cc[0], cc[1]));
  }
  if (x + 8 <= w) {
    // The rest through the 8-wide kernel.
    const Kernels& sse2 = *kernels_for(Isa::kSse2);
    sse2.hpel_row(src + x, stride, h + x, v + x, c + x, static_cast<size_t>(w - x), scratch);
    return;
  }
  if (x < w) {
    // The rest through the scalar arithmetic, on the intermediates already computed.
    for (; x < w; ++x) {
      const uint8_t* s = src + x;
      h[x] =
          scalar::clip_u8((s[-2] - 5 * s[-1] + 20 * s[0] + 20 * s[1] - 5 * s[2] + s[3] + 16) >> 5);
      const int32_t* vv = scratch + x + 2;
      v[x] = scalar::clip_u8((vv[0] + 16) >> 5);
      c[x] = scalar::clip_u8(
          (vv[-2] - 5 * vv[-1] + 20 * vv[0] + 20 * vv[1] - 5 * vv[2] + vv[3] + 512) >> 10);
    }
  }
}

}  // namespace

// The largest-difference kernel stays on 128-bit vectors: the blocks it sees (16x16 luma, 8x8
// chroma) are too narrow for 256-bit rows to pay.
namespace {

// Byte gather with pshufb over the five 16-byte pieces of the sample array: an index outside a
// piece becomes negative or is marked above 15, and pshufb gives 0 for it.
void gather_pred_avx2(const uint8_t* s, const uint8_t* tab, uint8_t* dst, size_t n, size_t stride) {
  __m128i piece[5];
  for (int k = 0; k < 5; ++k)
    piece[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
  const __m128i fifteen = _mm_set1_epi8(15);
  for (size_t i = 0; i < n * n; i += 16) {
    const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tab + i));
    __m128i r = _mm_setzero_si128();
    for (int k = 0; k < 5; ++k) {
      __m128i t = _mm_sub_epi8(idx, _mm_set1_epi8(static_cast<char>(16 * k)));
      t = _mm_or_si128(t, _mm_cmpgt_epi8(t, fifteen));
      r = _mm_or_si128(r, _mm_shuffle_epi8(piece[k], t));
    }
    if (n == 4) {
      for (int y = 0; y < 4; ++y) {
        const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(r, 0)));
        std::memcpy(dst + y * stride, &v, 4);
        r = _mm_srli_si128(r, 4);
      }
    } else {
      const size_t row = i / 8;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + row * stride), r);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (row + 1) * stride), _mm_srli_si128(r, 8));
    }
  }
}

inline __m128i gather16(const __m128i* piece, const uint8_t* tab) {
  const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tab));
  const __m128i fifteen = _mm_set1_epi8(15);
  __m128i r = _mm_setzero_si128();
  for (int k = 0; k < 5; ++k) {
    __m128i t = _mm_sub_epi8(idx, _mm_set1_epi8(static_cast<char>(16 * k)));
    t = _mm_or_si128(t, _mm_cmpgt_epi8(t, fifteen));
    r = _mm_or_si128(r, _mm_shuffle_epi8(piece[k], t));
  }
  return r;
}

// The 4x4 costs with the prediction kept in registers: gather, difference and the 4x4 Hadamard
// of the SSE2 SATD, without storing the prediction.
void intra_costs_avx2(const uint8_t* s, const uint8_t* const* tables, const uint8_t* src, size_t ss,
                      size_t n, uint32_t mask, uint32_t* dist) {
  if (n != 4) {
    alignas(16) uint8_t pred[64];
    for (int m = 0; m < 9; ++m) {
      if (!(mask & (1u << m))) continue;
      gather_pred_avx2(s, tables[m], pred, 8, 8);
      dist[m] = sa8d8x8_avx2(src, ss, pred, 8);
    }
    return;
  }
  __m128i piece[5];
  for (int k = 0; k < 5; ++k)
    piece[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
  int32_t rows[4];
  for (int y = 0; y < 4; ++y) std::memcpy(&rows[y], src + y * ss, 4);
  const __m128i sv = _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]);
  const __m128i z = _mm_setzero_si128();
  const __m128i s01 = _mm_unpacklo_epi8(sv, z), s23 = _mm_unpackhi_epi8(sv, z);
  const __m128i ones = _mm_set1_epi16(1);
  for (int m = 0; m < 9; ++m) {
    if (!(mask & (1u << m))) continue;
    const __m128i p = gather16(piece, tables[m]);
    __m128i r01 = _mm_sub_epi16(s01, _mm_unpacklo_epi8(p, z));
    __m128i r23 = _mm_sub_epi16(s23, _mm_unpackhi_epi8(p, z));
    for (int pass = 0; pass < 2; ++pass) {
      const __m128i a = _mm_add_epi16(r01, r23), d = _mm_sub_epi16(r01, r23);
      const __m128i x = _mm_unpacklo_epi64(a, d), y = _mm_unpackhi_epi64(a, d);
      r01 = _mm_add_epi16(x, y);
      r23 = _mm_sub_epi16(x, y);
      if (pass == 0) {
        const __m128i t0 = _mm_unpacklo_epi16(r01, r23), t1 = _mm_unpackhi_epi16(r01, r23);
        r01 = _mm_unpacklo_epi16(t0, t1);
        r23 = _mm_unpackhi_epi16(t0, t1);
      }
    }
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_abs_epi16(r01), ones),
                                _mm_madd_epi16(_mm_abs_epi16(r23), ones));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    dist[m] = static_cast<uint32_t>(_mm_cvtsi128_si32(sum)) >> 1;
  }
}

// SATD: the 4x4 Hadamard transforms of four blocks side by side, one 16-bit lane per column. The
// horizontal transform runs in lane groups of four (a swap and a signed add per stage); of the
// vertical one only the first stage is computed, since |p + q| + |p - q| = 2 max(|p|, |q|) gives
// the absolute sum of the second stage directly (and halves it, as satd4x4 does).
inline __m256i hadamard_rows4(__m256i v) {
  const __m256i m1 = _mm256_setr_epi16(1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1);
  const __m256i m2 = _mm256_setr_epi16(1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1);
  v = _mm256_add_epi16(_mm256_sign_epi16(v, m1),
                       _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xB1), 0xB1));
  return _mm256_add_epi16(_mm256_sign_epi16(v, m2), _mm256_shuffle_epi32(v, 0xB1));
}

// The 16-bit lane sums (as 32-bit lanes) of the half absolute sums of four rows' differences.
inline __m256i satd_rows4(__m256i r0, __m256i r1, __m256i r2, __m256i r3) {
  r0 = hadamard_rows4(r0);
  r1 = hadamard_rows4(r1);
  r2 = hadamard_rows4(r2);
  r3 = hadamard_rows4(r3);
  const __m256i s01 = _mm256_abs_epi16(_mm256_add_epi16(r0, r1));
  const __m256i d01 = _mm256_abs_epi16(_mm256_sub_epi16(r0, r1));
  const __m256i s23 = _mm256_abs_epi16(_mm256_add_epi16(r2, r3));
  const __m256i d23 = _mm256_abs_epi16(_mm256_sub_epi16(r2, r3));
  const __m256i m = _mm256_add_epi16(_mm256_max_epi16(s01, s23), _mm256_max_epi16(d01, d23));
  return _mm256_madd_epi16(m, _mm256_set1_epi16(1));
}

inline __m256i diff16(const uint8_t* a, const uint8_t* b) {
  return _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
}

// Rows y and y + 4 of an 8-wide block in one register.
inline __m256i diff8x2(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb) {
  const __m128i pa = _mm_unpacklo_epi64(load8(a), load8(a + 4 * sa));
  const __m128i pb = _mm_unpacklo_epi64(load8(b), load8(b + 4 * sb));
  return _mm256_sub_epi16(_mm256_cvtepu8_epi16(pa), _mm256_cvtepu8_epi16(pb));
}

inline uint32_t hsum32x8(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

uint32_t satd_avx2(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h) {
  __m256i sum = _mm256_setzero_si256();
  size_t x = 0;
  for (; x + 16 <= w; x += 16) {
    for (size_t y = 0; y + 4 <= h; y += 4) {
      const uint8_t* pa = a + y * sa + x;
      const uint8_t* pb = b + y * sb + x;
      sum = _mm256_add_epi32(
          sum, satd_rows4(diff16(pa, pb), diff16(pa + sa, pb + sb),
                          diff16(pa + 2 * sa, pb + 2 * sb), diff16(pa + 3 * sa, pb + 3 * sb)));
    }
  }
  for (; x + 8 <= w; x += 8) {
    size_t y = 0;
    for (; y + 8 <= h; y += 8) {
      const uint8_t* pa = a + y * sa + x;
      const uint8_t* pb = b + y * sb + x;
      sum = _mm256_add_epi32(sum,
                             satd_rows4(diff8x2(pa, sa, pb, sb), diff8x2(pa + sa, sa, pb + sb, sb),
                                        diff8x2(pa + 2 * sa, sa, pb + 2 * sb, sb),
                                        diff8x2(pa + 3 * sa, sa, pb + 3 * sb, sb)));
    }
    if (y + 4 <= h) {
      const Kernels& sse2 = *kernels_for(Isa::kSse2);
      const uint8_t* pa = a + y * sa + x;
      const uint8_t* pb = b + y * sb + x;
      uint32_t rest = sse2.satd4x4(pa, sa, pb, sb) + sse2.satd4x4(pa + 4, sa, pb + 4, sb);
      sum = _mm256_add_epi32(sum, _mm256_setr_epi32(static_cast<int>(rest), 0, 0, 0, 0, 0, 0, 0));
    }
  }
  uint32_t total = hsum32x8(sum);
  if (x + 4 <= w) {
    const Kernels& sse2 = *kernels_for(Isa::kSse2);
    for (size_t y = 0; y + 4 <= h; y += 4) {
      total += sse2.satd4x4(a + y * sa + x, sa, b + y * sb + x, sb);
    }
  }
  return total;
}

// SAD of 16-wide blocks two rows per register and of 8-wide blocks four rows per register.
inline __m256i rows2(const uint8_t* p, size_t s) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + s)), 1);
}
inline __m256i rows4x8(const uint8_t* p, size_t s) {
  const __m128i lo = _mm_unpacklo_epi64(load8(p), load8(p + s));
  const __m128i hi = _mm_unpacklo_epi64(load8(p + 2 * s), load8(p + 3 * s));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

inline uint32_t hsum64x4(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

uint32_t sad_avx2(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h) {
  if (w == 16 && h % 2 == 0) {
    __m256i sum = _mm256_setzero_si256();
    for (size_t y = 0; y < h; y += 2) {
      sum = _mm256_add_epi64(sum, _mm256_sad_epu8(rows2(a + y * sa, sa), rows2(b + y * sb, sb)));
    }
    return hsum64x4(sum);
  }
  if (w == 8 && h % 4 == 0) {
    __m256i sum = _mm256_setzero_si256();
    for (size_t y = 0; y < h; y += 4) {
      sum =
          _mm256_add_epi64(sum, _mm256_sad_epu8(rows4x8(a + y * sa, sa), rows4x8(b + y * sb, sb)));
    }
    return hsum64x4(sum);
  }
  return kernels_for(Isa::kSse2)->sad(a, sa, b, sb, w, h);
}

// Four SADs against one source: its rows are loaded once for all four.
void sad_x4_avx2(const uint8_t* a, size_t sa, const uint8_t* const* r, size_t sr, size_t w,
                 size_t h, uint32_t* out) {
  if ((w == 16 && h % 2 == 0) || (w == 8 && h % 4 == 0)) {
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
    const size_t step = w == 16 ? 2 : 4;
    auto rows = [&](const uint8_t* p, size_t s) { return w == 16 ? rows2(p, s) : rows4x8(p, s); };
    for (size_t y = 0; y < h; y += step) {
      const __m256i v = rows(a + y * sa, sa);
      s0 = _mm256_add_epi64(s0, _mm256_sad_epu8(v, rows(r[0] + y * sr, sr)));
      s1 = _mm256_add_epi64(s1, _mm256_sad_epu8(v, rows(r[1] + y * sr, sr)));
      s2 = _mm256_add_epi64(s2, _mm256_sad_epu8(v, rows(r[2] + y * sr, sr)));
      s3 = _mm256_add_epi64(s3, _mm256_sad_epu8(v, rows(r[3] + y * sr, sr)));
    }
    out[0] = hsum64x4(s0);
    out[1] = hsum64x4(s1);
    out[2] = hsum64x4(s2);
    out[3] = hsum64x4(s3);
    return;
  }
  for (int k = 0; k < 4; ++k) out[k] = sad_avx2(a, sa, r[k], sr, w, h);
}

// The 4x4 SADs of a block: absolute differences, then pmaddubsw and pmaddwd by ones sum each
// row's four samples of a block into one 32-bit lane, and rows add up lane by lane.
inline __m256i absdiff_sums4(__m256i a, __m256i b) {
  const __m256i d = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
  return _mm256_madd_epi16(_mm256_maddubs_epi16(d, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
}

void sad4x4_blocks_avx2(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t n,
                        uint32_t* out) {
  if (n == 16) {
    for (size_t y = 0; y < 16; y += 4) {
      // Rows y, y + 1 and y + 2, y + 3: four blocks' row sums in each half.
      const __m256i s =
          _mm256_add_epi32(absdiff_sums4(rows2(a + y * sa, sa), rows2(b + y * sb, sb)),
                           absdiff_sums4(rows2(a + (y + 2) * sa, sa), rows2(b + (y + 2) * sb, sb)));
      const __m128i t = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y), t);
    }
    return;
  }
  if (n == 8) {
    for (size_t y = 0; y < 8; y += 4) {
      // Lanes: rows y, y + 1 (blocks 0 1 0 1) and rows y + 2, y + 3 in the other half.
      const __m256i s = absdiff_sums4(rows4x8(a + y * sa, sa), rows4x8(b + y * sb, sb));
      __m128i t = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
      t = _mm_add_epi32(t, _mm_srli_si128(t, 8));
      out[y / 2] = static_cast<uint32_t>(_mm_cvtsi128_si32(t));
      out[y / 2 + 1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(t, 4)));
    }
    return;
  }
  scalar::sad4x4_blocks(a, sa, b, sb, n, out);
}

// Equality of 16- and 8-wide blocks: the differing bits of all rows gathered, one test at the end
// (the blocks asked about are mostly equal, so an early exit would seldom pay).
bool same_block_avx2(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h) {
  if (w == 16 && h % 2 == 0) {
    __m256i d = _mm256_setzero_si256();
    for (size_t y = 0; y < h; y += 2) {
      d = _mm256_or_si256(d, _mm256_xor_si256(rows2(a + y * sa, sa), rows2(b + y * sb, sb)));
    }
    return _mm256_testz_si256(d, d) != 0;
  }
  if (w == 8 && h % 4 == 0) {
    __m256i d = _mm256_setzero_si256();
    for (size_t y = 0; y < h; y += 4) {
      d = _mm256_or_si256(d, _mm256_xor_si256(rows4x8(a + y * sa, sa), rows4x8(b + y * sb, sb)));
    }
    return _mm256_testz_si256(d, d) != 0;
  }
  return scalar::same_block(a, sa, b, sb, w, h);
}

// Chroma prediction: each output is a pair of byte products summed by pmaddubsw (weights of at
// most 64 fit a signed byte, sums of at most 255 x 64 a 16-bit lane), two rows of 8 at once. The
// 4-wide blocks read 8 samples a row, as far as 4 beyond the block (inside a padded plane).
void chroma_pred_avx2(const uint8_t* src, size_t stride, int fx, int fy, uint8_t* dst,
                      size_t dst_stride, int w, int h) {
  if ((w != 8 && w != 4) || h % 2 != 0) {
    scalar::chroma_pred(src, stride, fx, fy, dst, dst_stride, w, h);
    return;
  }
  const int a = (8 - fx) * (8 - fy), b = fx * (8 - fy), c = (8 - fx) * fy, d = fx * fy;
  const __m256i wab = _mm256_set1_epi16(static_cast<int16_t>(a | (b << 8)));
  const __m256i wcd = _mm256_set1_epi16(static_cast<int16_t>(c | (d << 8)));
  const __m256i k32 = _mm256_set1_epi16(32);
  // Row r's samples x and x + 1 interleaved, rows r and r + 1 in the two halves.
  auto pairs = [&](const uint8_t* p) {
    const __m128i r0 = _mm_unpacklo_epi8(load8(p), load8(p + 1));
    const __m128i r1 = _mm_unpacklo_epi8(load8(p + stride), load8(p + stride + 1));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(r0), r1, 1);
  };
  for (int y = 0; y < h; y += 2) {
    const uint8_t* p = src + static_cast<size_t>(y) * stride;
    __m256i v = _mm256_add_epi16(_mm256_maddubs_epi16(pairs(p), wab),
                                 _mm256_maddubs_epi16(pairs(p + stride), wcd));
    v = _mm256_srli_epi16(_mm256_add_epi16(v, k32), 6);
    const __m128i packed =
        _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    uint8_t* o = dst + static_cast<size_t>(y) * dst_stride;
    if (w == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + dst_stride), _mm_srli_si128(packed, 8));
    } else {
      const uint32_t r0 = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
      const uint32_t r1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(packed, 8)));
      std::memcpy(o, &r0, 4);
      std::memcpy(o + dst_stride, &r1, 4);
    }
  }
}

// AC energy: sums by psadbw against zero, squares by pmaddwd of the widened samples.
uint64_t ac_energy_avx2(const uint8_t* p, size_t stride, size_t n) {
  if (n != 16 && n != 8) return scalar::ac_energy(p, stride, n);
  const __m256i z = _mm256_setzero_si256();
  __m256i s = z, q = z;
  if (n == 16) {
    for (size_t y = 0; y < 16; y += 2) {
      const __m256i v = rows2(p + y * stride, stride);
      s = _mm256_add_epi64(s, _mm256_sad_epu8(v, z));
      const __m256i lo = _mm256_unpacklo_epi8(v, z), hi = _mm256_unpackhi_epi8(v, z);
      q = _mm256_add_epi32(q,
                           _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
    }
  } else {
    for (size_t y = 0; y < 8; y += 4) {
      const __m256i v = rows4x8(p + y * stride, stride);
      s = _mm256_add_epi64(s, _mm256_sad_epu8(v, z));
      const __m256i lo = _mm256_unpacklo_epi8(v, z), hi = _mm256_unpackhi_epi8(v, z);
      q = _mm256_add_epi32(q,
                           _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
    }
  }
  const uint64_t sum = hsum64x4(s);
  const uint64_t sq = hsum32x8(q);
  return sq - ((sum * sum) >> (n == 16 ? 8 : 6));
}

// Half-resolution rows: pmaddubsw by ones adds each horizontal pair, 16 outputs per step.
void downscale_row_avx2(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t width) {
  const __m256i ones = _mm256_set1_epi8(1), k2 = _mm256_set1_epi16(2);
  size_t x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i r[2];
    for (int k = 0; k < 2; ++k) {
      const __m256i ha = _mm256_maddubs_epi16(loadu(a + 2 * x + 32 * k), ones);
      const __m256i hb = _mm256_maddubs_epi16(loadu(b + 2 * x + 32 * k), ones);
      r[k] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(ha, hb), k2), 2);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(r[0], r[1]), 0xD8));
  }
  scalar::downscale_row(a + 2 * x, b + 2 * x, dst + x, width - x);
}

}  // namespace

void fill_avx2(Kernels& k) {
  k.intra_costs = intra_costs_avx2;
  k.gather_pred = gather_pred_avx2;
  k.sa8d8x8 = sa8d8x8_avx2;
  k.hpel_row = hpel_row_avx2;
  k.satd = satd_avx2;
  k.sad = sad_avx2;
  k.chroma_pred = chroma_pred_avx2;
  k.ac_energy = ac_energy_avx2;
  k.downscale_row = downscale_row_avx2;
  k.sad_x4 = sad_x4_avx2;
  k.sad4x4_blocks = sad4x4_blocks_avx2;
  k.same_block = same_block_avx2;
}

}  // namespace video_encoder::dsp
