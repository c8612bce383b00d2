/*
 * Converts a band of rows from three separate planes into a luma plane and an interleaved Cb/Cr
 * plane, stretching video range to full range when asked. Each row helper works through 16 samples
 * at a time with SSE2 and finishes the rest with scalar code, which does the whole row where SSE2
 * is not available. Both paths must give identical bytes, so a change to a constant or a rounding
 * step has to be made in both. No state is kept between calls, so separate bands can be converted
 * at the same time.
 */
#include "RangeConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::media::detail {
namespace {

// Video range to full range, rounded to nearest: round((y - 16) * 255 / 219) for luma and
// round((c - 128) * 255 / 224) + 128 for chroma, clamped. Written in 16-bit steps that the
// vector code below repeats lane by lane; checked exact for all 256 inputs of each:
//   v = clamp(y, 16, 235) - 16, luma   = v + ((((v << 8) * 10773) >> 16) + 128) >> 8
//   u = clamp(c, 16, 240) - 16, chroma = u + ((((u << 8) * 9070) >> 16) + 255) >> 8
inline uint8_t expandLuma(int y) {
  // For y = 235, v is 219, the product shifted down is 9215, and (9215 + 128) >> 8 is 36, giving
  // 255. For y = 16 everything is 0.
  unsigned v = static_cast<unsigned>(std::clamp(y, 16, 235) - 16);
  return static_cast<uint8_t>(v + (((((v << 8) * 10773u) >> 16) + 128) >> 8));
}

inline uint8_t expandChroma(int c) {
  // Neutral chroma must stay neutral: c = 128 gives u = 112, then 3968, then (3968 + 255) >> 8 =
  // 16, and 112 + 16 = 128.
  unsigned u = static_cast<unsigned>(std::clamp(c, 16, 240) - 16);
  return static_cast<uint8_t>(u + (((((u << 8) * 9070u) >> 16) + 255) >> 8));
}

#if defined(__SSE2__)
// The same steps on 16 samples at once.
inline __m128i expand16(__m128i in, __m128i low, __m128i high, __m128i multiplier,
                        __m128i rounding) {
  const __m128i zero = _mm_setzero_si128();
  // Clamping comes first, so the subtraction cannot go below zero and v is at most 224.
  __m128i v = _mm_subs_epu8(_mm_min_epu8(_mm_max_epu8(in, low), high), low);
  __m128i lo = _mm_unpacklo_epi8(v, zero);
  __m128i hi = _mm_unpackhi_epi8(v, zero);
  auto step = [&](__m128i x) {
    // v << 8 reaches 57344, which fits a lane only as an unsigned number, hence the unsigned high
    // multiply. It yields the same upper 16 bits as the scalar >> 16.
    __m128i t = _mm_mulhi_epu16(_mm_slli_epi16(x, 8), multiplier);
    return _mm_add_epi16(x, _mm_srli_epi16(_mm_add_epi16(t, rounding), 8));
  };
  // The sums are at most 255, so packing does not alter them, and it restores the order that the
  // unpacking split.
  return _mm_packus_epi16(step(lo), step(hi));
}
#endif

void expandLumaRow(const uint8_t* in, uint8_t* out, int width) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(16), high = _mm_set1_epi8(static_cast<char>(235));
  const __m128i mul = _mm_set1_epi16(10773), round = _mm_set1_epi16(128);
  for (; x + 16 <= width; x += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), expand16(v, low, high, mul, round));
  }
#endif
  // Takes the samples that do not fill a vector: with a width of 40, the loop above does 32 and
  // this one 8. Nothing past width is read or written.
  for (; x < width; ++x) out[x] = expandLuma(in[x]);
}

void expandChromaRow(const uint8_t* cb, const uint8_t* cr, uint8_t* out, int chromaWidth) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(16), high = _mm_set1_epi8(static_cast<char>(240));
  const __m128i mul = _mm_set1_epi16(9070), round = _mm_set1_epi16(255);
  for (; x + 16 <= chromaWidth; x += 16) {
    __m128i b =
        expand16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x)), low, high, mul, round);
    __m128i r =
        expand16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x)), low, high, mul, round);
    // 16 Cb and 16 Cr samples make 32 output bytes: the low halves give the first 8 pairs, the
    // high halves the next 8.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(b, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(b, r));
  }
#endif
  for (; x < chromaWidth; ++x) {
    out[2 * x] = expandChroma(cb[x]);
    out[2 * x + 1] = expandChroma(cr[x]);
  }
}

void interleaveRow(const uint8_t* cb, const uint8_t* cr, uint8_t* out, int chromaWidth) {
  int x = 0;
#if defined(__SSE2__)
  for (; x + 16 <= chromaWidth; x += 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(b, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(b, r));
  }
#endif
  for (; x < chromaWidth; ++x) {
    out[2 * x] = cb[x];
    out[2 * x + 1] = cr[x];
  }
}

}  // namespace

void planar420ToFullRangeBiPlanar(const uint8_t* const src[3], const int srcStride[3],
                                  uint8_t* dstLuma, int dstLumaStride, uint8_t* dstChroma,
                                  int dstChromaStride, int width, int rowBegin, int rowEnd,
                                  bool videoRange) {
  for (int y = rowBegin; y < rowEnd; ++y) {
    // Widened before multiplying, so that a large row number times the stride does not overflow
    // int.
    const uint8_t* in = src[0] + static_cast<std::ptrdiff_t>(y) * srcStride[0];
    uint8_t* out = dstLuma + static_cast<std::ptrdiff_t>(y) * dstLumaStride;
    if (videoRange) {
      expandLumaRow(in, out, width);
    } else {
      std::memcpy(out, in, static_cast<size_t>(width));
    }
  }
  // Luma rows 6 to 9 go with chroma rows 3 and 4. Even bounds let neighbouring bands share no
  // chroma row and skip none.
  for (int cy = rowBegin / 2; cy < rowEnd / 2; ++cy) {
    const uint8_t* cb = src[1] + static_cast<std::ptrdiff_t>(cy) * srcStride[1];
    const uint8_t* cr = src[2] + static_cast<std::ptrdiff_t>(cy) * srcStride[2];
    uint8_t* out = dstChroma + static_cast<std::ptrdiff_t>(cy) * dstChromaStride;
    if (videoRange) {
      expandChromaRow(cb, cr, out, width / 2);
    } else {
      interleaveRow(cb, cr, out, width / 2);
    }
  }
}

}  // namespace platform::media::detail
