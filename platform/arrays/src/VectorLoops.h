#pragma once
// VectorLoops: the run-time choice between the arrays' plain loops and their AVX2 ones, and the
// e^x and float16 rounding both kinds share, lane for lane the same arithmetic.
//
// The AVX2 loops are written with intrinsics and without fused multiply-adds, so that each lane
// computes exactly what the plain loop computes for its element: the two give equal values bit
// for bit, and a test holds them to it.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace platform::arrays::detail {

// True when the processor has AVX2, FMA and F16C and the loops are not held to the plain ones
// for a test.
bool useAvx2Loops();

// e^x within two units in the last place, written without calls: x = n·ln 2 + r with
// |r| <= ln 2 / 2, e^r by its polynomial, 2^n by the exponent bits. NaN passes through; below
// -87.3 the answer is 0, above 88.7 infinity.
inline float vectorExp(float x) {
  // The bounds first, so that a NaN clamps to a bound (its result is replaced below) rather than
  // reaching the conversion to an integer.
  const float clamped = std::min(88.7f, std::max(-87.3f, x));
  const float n = (clamped * 1.44269504f + 12582912.0f) - 12582912.0f;  // rounded to nearest
  const float r = (clamped - n * 0.693359375f) - n * -2.12194440e-4f;
  float p = 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * r * r + r + 1.0f;
  // 2^n as two factors, so that n = 128 and n = -126 stay inside the exponent range.
  const int32_t whole = static_cast<int32_t>(n), low = whole >> 1, high = whole - low;
  const int32_t lowBits = (low + 127) << 23, highBits = (high + 127) << 23;
  float lowScale, highScale;
  std::memcpy(&lowScale, &lowBits, sizeof lowScale);
  std::memcpy(&highScale, &highBits, sizeof highScale);
  float y = p * lowScale * highScale;
  y = x > 88.7f ? std::numeric_limits<float>::infinity() : y;
  y = x < -87.3f ? 0.0f : y;
  return x != x ? x : y;
}

// vectorExp on eight lanes, step for step.
__attribute__((target("avx2"))) inline __m256 vectorExp8(__m256 x) {
  const __m256 upper = _mm256_set1_ps(88.7f), lower = _mm256_set1_ps(-87.3f);
  // max(x, lower) answers lower for a NaN, as std::max(lower, x) does; min likewise.
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(x, lower), upper);
  const __m256 shifter = _mm256_set1_ps(12582912.0f);
  const __m256 n = _mm256_sub_ps(
      _mm256_add_ps(_mm256_mul_ps(clamped, _mm256_set1_ps(1.44269504f)), shifter), shifter);
  const __m256 r =
      _mm256_sub_ps(_mm256_sub_ps(clamped, _mm256_mul_ps(n, _mm256_set1_ps(0.693359375f))),
                    _mm256_mul_ps(n, _mm256_set1_ps(-2.12194440e-4f)));
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(5.0000001201e-1f));
  p = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(p, r), r), r), _mm256_set1_ps(1.0f));
  const __m256i whole = _mm256_cvttps_epi32(n);
  const __m256i low = _mm256_srai_epi32(whole, 1), high = _mm256_sub_epi32(whole, low);
  const __m256i bias = _mm256_set1_epi32(127);
  const __m256 lowScale = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(low, bias), 23));
  const __m256 highScale = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(high, bias), 23));
  __m256 y = _mm256_mul_ps(_mm256_mul_ps(p, lowScale), highScale);
  y = _mm256_blendv_ps(y, _mm256_set1_ps(std::numeric_limits<float>::infinity()),
                       _mm256_cmp_ps(x, upper, _CMP_GT_OQ));
  y = _mm256_blendv_ps(y, _mm256_setzero_ps(), _mm256_cmp_ps(x, lower, _CMP_LT_OQ));
  return _mm256_blendv_ps(y, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

// Eight lanes rounded to the nearest float16, as roundToFloat16 rounds them.
__attribute__((target("avx2,f16c"))) inline __m256 roundToFloat16x8(__m256 v) {
  return _mm256_cvtph_ps(_mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
}

// x / (1 + e^-x) and 1 / (1 + e^-x) on eight lanes, as the plain loops compute them.
__attribute__((target("avx2"))) inline __m256 silu8(__m256 x) {
  const __m256 e = vectorExp8(_mm256_xor_ps(x, _mm256_set1_ps(-0.0f)));
  return _mm256_div_ps(x, _mm256_add_ps(_mm256_set1_ps(1.0f), e));
}

__attribute__((target("avx2"))) inline __m256 sigmoid8(__m256 x) {
  const __m256 e = vectorExp8(_mm256_xor_ps(x, _mm256_set1_ps(-0.0f)));
  return _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_add_ps(_mm256_set1_ps(1.0f), e));
}

}  // namespace platform::arrays::detail
