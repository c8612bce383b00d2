// The SSE2 pixel kernels: the same operations in the same order as the scalar ones, four lanes
// at a time, so their results are the scalar ones bit for bit.
#include "PixelKernels.h"

#include <platform/ml/Half.h>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

namespace halvard::person_matte::detail {
namespace {

void weighRowsSse2(const std::uint8_t* const* rows, const float* weights, int rowCount, int count,
                   float* sums) {
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    // Row j's bytes at i .. i + 15 as four vectors of floats.
    auto rowValues = [&](int j, __m128* values) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + i));
      // SSE2 has no direct widening from bytes to 32 bits, so zeros are interleaved twice: 200
      // becomes 0x00c8, then 0x000000c8. Sign extension would turn bytes from 128 up into negative
      // numbers.
      const __m128i low = _mm_unpacklo_epi8(bytes, zero);
      const __m128i high = _mm_unpackhi_epi8(bytes, zero);
      values[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero));
      values[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero));
      values[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero));
      values[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero));
    };
    __m128 acc[4], values[4];
    rowValues(0, values);
    const __m128 first = _mm_set1_ps(weights[0]);
    // Row 0 starts the sum and the others follow in order, each with a separate multiply and add.
    // Another order or a fused step could round differently and break the match with the scalar
    // table.
    for (int k = 0; k < 4; ++k) acc[k] = _mm_mul_ps(first, values[k]);
    for (int j = 1; j < rowCount; ++j) {
      rowValues(j, values);
      const __m128 weight = _mm_set1_ps(weights[j]);
      for (int k = 0; k < 4; ++k) acc[k] = _mm_add_ps(acc[k], _mm_mul_ps(weight, values[k]));
    }
    for (int k = 0; k < 4; ++k) _mm_storeu_ps(sums + i + 4 * k, acc[k]);
  }
  // Takes the last count % 16 values, adding the rows in the same order.
  for (; i < count; ++i) {
    float sum = weights[0] * static_cast<float>(rows[0][i]);
    for (int j = 1; j < rowCount; ++j) sum += weights[j] * static_cast<float>(rows[j][i]);
    sums[i] = sum;
  }
}

void sampleAcrossSse2(const float* sums, const int* index, const float* weight, int taps,
                      int outputs, std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue) {
  const __m128 scale = _mm_set1_ps(1.0f / 255.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 two = _mm_set1_ps(2.0f);
  alignas(16) float lanes[4];
  // One output pixel a step: the four lanes are its blue, green, red and alpha sums, not four
  // pixels.
  for (int g = 0; g < outputs; ++g) {
    const int* at = index + static_cast<std::ptrdiff_t>(g) * taps;
    const float* w = weight + static_cast<std::ptrdiff_t>(g) * taps;
    __m128 acc = _mm_setzero_ps();
    for (int i = 0; i < taps; ++i) {
      acc =
          _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w[i]),
                                     _mm_loadu_ps(sums + 4 * static_cast<std::ptrdiff_t>(at[i]))));
    }
    // _mm_store_ps needs a 16-byte aligned target, hence the alignas on lanes.
    _mm_store_ps(lanes, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(acc, scale), half), two));
    // The halves come from the same floatToHalf as in the scalar loop, so equal floats give equal
    // halves. lanes[3] is alpha and is ignored.
    blue[g] = platform::ml::floatToHalf(lanes[0]);
    green[g] = platform::ml::floatToHalf(lanes[1]);
    red[g] = platform::ml::floatToHalf(lanes[2]);
  }
}

void writeSolidAlphaSse2(const std::uint8_t* codes, int count, std::uint8_t* pixels) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi32(0xff);
  const __m128i alphaByte = _mm_set1_epi32(static_cast<int>(0xff000000u));
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    std::int32_t four;
    // Copies exactly four codes, with no demand on their alignment and no read past count.
    __builtin_memcpy(&four, codes + x, 4);
    const __m128i code = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
    const __m128i solid = _mm_or_si128(_mm_cmpeq_epi32(code, zero), _mm_cmpeq_epi32(code, full));
    const __m128i mask = _mm_and_si128(solid, alphaByte);
    __m128i* at = reinterpret_cast<__m128i*>(pixels + 4 * static_cast<std::ptrdiff_t>(x));
    const __m128i pixel = _mm_loadu_si128(at);
    // SSE2 has no byte blend, so the old pixel is kept outside the mask and the shifted code is
    // put inside it. Pixel 0x40302010 with code 255 becomes 0xff302010; with code 1 the mask is 0
    // and it stays as it was.
    _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(mask, pixel),
                                      _mm_and_si128(mask, _mm_slli_epi32(code, 24))));
  }
  for (; x < count; ++x) {
    if (codes[x] == 0 || codes[x] == 255) pixels[4 * static_cast<std::ptrdiff_t>(x) + 3] = codes[x];
  }
}

}  // namespace

void fillSse2PixelKernels(PixelKernels& kernels) {
  kernels.weighRows = weighRowsSse2;
  kernels.sampleAcross = sampleAcrossSse2;
  kernels.writeSolidAlpha = writeSolidAlphaSse2;
}

}  // namespace halvard::person_matte::detail

#else

namespace halvard::person_matte::detail {
// Leaves the table untouched, so the scalar loops set by PixelTables remain.
void fillSse2PixelKernels(PixelKernels&) {}
}  // namespace halvard::person_matte::detail

#endif
