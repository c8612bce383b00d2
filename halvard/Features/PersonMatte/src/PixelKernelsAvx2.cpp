// The AVX2 pixel kernels (with FMA, and F16C for the halves): eight lanes at a time. Fused
// multiply-adds round once where the scalar loops round twice, so results may differ from the
// scalar ones in the last place of a half.
#include "PixelKernels.h"

#include <platform/ml/Half.h>

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__) && defined(__F16C__)
#include <immintrin.h>

namespace halvard::person_matte::detail {
namespace {

void weighRowsAvx2(const std::uint8_t* const* rows, const float* weights, int rowCount, int count,
                   float* sums) {
  int i = 0;
  // Sixteen bytes a step as two registers of eight floats. With a count of 40, two steps cover 32
  // values and the loop below does the last 8, so nothing past count is read or written.
  for (; i + 16 <= count; i += 16) {
    __m256 low = _mm256_setzero_ps();
    __m256 high = _mm256_setzero_ps();
    for (int j = 0; j < rowCount; ++j) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + i));
      const __m256 weight = _mm256_set1_ps(weights[j]);
      low = _mm256_fmadd_ps(weight, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), low);
      // The widening instruction takes only the low eight bytes, so the upper eight are first
      // moved down.
      high = _mm256_fmadd_ps(
          weight, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(bytes, bytes))), high);
    }
    _mm256_storeu_ps(sums + i, low);
    _mm256_storeu_ps(sums + i + 8, high);
  }
  for (; i < count; ++i) {
    float sum = weights[0] * static_cast<float>(rows[0][i]);
    for (int j = 1; j < rowCount; ++j) sum += weights[j] * static_cast<float>(rows[j][i]);
    sums[i] = sum;
  }
}

// The BGRA sum of one output pixel's taps.
inline __m128 pixelSum(const float* sums, const int* at, const float* w, int taps) {
  // Starts from the first tap's product, so taps must be at least 1. Each load takes a pixel's
  // four floats at once, alpha included, so sums needs all four for every indexed pixel.
  __m128 acc =
      _mm_mul_ps(_mm_broadcast_ss(w), _mm_loadu_ps(sums + 4 * static_cast<std::ptrdiff_t>(at[0])));
  for (int i = 1; i < taps; ++i) {
    acc = _mm_fmadd_ps(_mm_broadcast_ss(w + i),
                       _mm_loadu_ps(sums + 4 * static_cast<std::ptrdiff_t>(at[i])), acc);
  }
  return acc;
}

void sampleAcrossAvx2(const float* sums, const int* index, const float* weight, int taps,
                      int outputs, std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue) {
  const __m256 scale = _mm256_set1_ps(1.0f / 255.0f);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 two = _mm256_set1_ps(2.0f);
  // The same steps as the scalar scaling, then eight floats become eight 16-bit halves, rounded to
  // nearest whatever rounding mode the thread has set.
  auto planeValues = [&](__m256 v) {
    return _mm256_cvtps_ph(_mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(v, scale), half), two),
                           _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  };
  int g = 0;
  for (; g + 8 <= outputs; g += 8) {
    // Pixels g + k and g + k + 4 share register k; two unpacks and a shuffle then give each
    // colour's eight values in order.
    __m256 pairs[4];
    for (int k = 0; k < 4; ++k) {
      const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(g + k) * taps;
      // The tap lists of g + k and g + k + 4 lie 4 · taps entries apart: with 3 taps, g = 8 and k
      // = 1, they start at 27 and 39.
      const std::ptrdiff_t second = first + 4 * static_cast<std::ptrdiff_t>(taps);
      pairs[k] = _mm256_set_m128(pixelSum(sums, index + second, weight + second, taps),
                                 pixelSum(sums, index + first, weight + first, taps));
    }
    // Unpacking works within each 128-bit half, so bg01 holds b0 b1 g0 g1 and b4 b5 g4 g5, and
    // bg23 the same for pixels 2, 3, 6 and 7. Selector 0x44 joins the lower pairs into b0 to b7
    // and 0xee the upper pairs into g0 to g7. In ra01 and ra23 the lower pairs are red, and the
    // alpha pairs are never picked.
    const __m256 bg01 = _mm256_unpacklo_ps(pairs[0], pairs[1]);
    const __m256 ra01 = _mm256_unpackhi_ps(pairs[0], pairs[1]);
    const __m256 bg23 = _mm256_unpacklo_ps(pairs[2], pairs[3]);
    const __m256 ra23 = _mm256_unpackhi_ps(pairs[2], pairs[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blue + g),
                     planeValues(_mm256_shuffle_ps(bg01, bg23, 0x44)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(green + g),
                     planeValues(_mm256_shuffle_ps(bg01, bg23, 0xee)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red + g),
                     planeValues(_mm256_shuffle_ps(ra01, ra23, 0x44)));
  }
  const __m128 scale4 = _mm256_castps256_ps128(scale);
  const __m128 half4 = _mm256_castps256_ps128(half);
  const __m128 two4 = _mm256_castps256_ps128(two);
  // Handles the up to seven pixels left over, one at a time.
  for (; g < outputs; ++g) {
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(g) * taps;
    const __m128 value = _mm_mul_ps(
        _mm_sub_ps(_mm_mul_ps(pixelSum(sums, index + first, weight + first, taps), scale4), half4),
        two4);
    // The conversion fills only the low four halves, but the store writes 16 bytes, so the array
    // needs eight aligned entries. The fourth half is alpha and is dropped.
    alignas(16) std::uint16_t halves[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves),
                    _mm_cvtps_ph(value, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    blue[g] = halves[0];
    green[g] = halves[1];
    red[g] = halves[2];
  }
}

void writeSolidAlphaAvx2(const std::uint8_t* codes, int count, std::uint8_t* pixels) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i full = _mm256_set1_epi32(0xff);
  const __m256i alphaByte = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i code =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes + x)));
    const __m256i solid =
        _mm256_or_si256(_mm256_cmpeq_epi32(code, zero), _mm256_cmpeq_epi32(code, full));
    // Alpha is the top byte of a little-endian BGRA pixel, so the mask covers just that byte, and
    // only in pixels whose code is 0 or 255.
    const __m256i mask = _mm256_and_si256(solid, alphaByte);
    __m256i* at = reinterpret_cast<__m256i*>(pixels + 4 * static_cast<std::ptrdiff_t>(x));
    const __m256i pixel = _mm256_loadu_si256(at);
    // Code 255 shifts to 0xff000000 and code 0 stays 0. With any other code, such as
    // kAlphaNeedsWork, the mask is empty and the pixel is stored back unchanged.
    _mm256_storeu_si256(at, _mm256_blendv_epi8(pixel, _mm256_slli_epi32(code, 24), mask));
  }
  for (; x < count; ++x) {
    if (codes[x] == 0 || codes[x] == 255) pixels[4 * static_cast<std::ptrdiff_t>(x) + 3] = codes[x];
  }
}

}  // namespace

void fillAvx2PixelKernels(PixelKernels& kernels) {
  kernels.weighRows = weighRowsAvx2;
  kernels.sampleAcross = sampleAcrossAvx2;
  kernels.writeSolidAlpha = writeSolidAlphaAvx2;
}

}  // namespace halvard::person_matte::detail

#else

namespace halvard::person_matte::detail {
// Without the instruction sets at build time the table keeps what the caller put in, which in
// PixelTables is the copy of the SSE2 table.
void fillAvx2PixelKernels(PixelKernels&) {}
}  // namespace halvard::person_matte::detail

#endif
