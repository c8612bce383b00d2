#include <platform/ml/Half.h>

#include <platform/dsp/ProcessorFeatures.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::ml {

float halfToFloat(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1fu;
  const std::uint32_t mantissa = half & 0x3ffu;
  if (exponent == 0) {
    const float value = std::ldexp(static_cast<float>(mantissa), -24);
    return sign ? -value : value;
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
  return std::bit_cast<float>(sign | ((exponent + 127 - 15) << 23) | (mantissa << 13));
}

namespace {

#if defined(__x86_64__)
// F16C converts eight values an instruction, rounding to nearest even as floatToHalf does, and
// back exactly as halfToFloat does: the networks' inputs and outputs are millions of values.
__attribute__((target("avx,f16c"))) void floatsToHalvesF16c(const float* source,
                                                            std::uint16_t* target,
                                                            std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT));
  }
  for (; i < count; ++i) target[i] = floatToHalf(source[i]);
}

__attribute__((target("avx,f16c"))) void halvesToFloatsF16c(const std::uint16_t* source,
                                                            float* target, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm256_storeu_ps(
        target + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i))));
  }
  for (; i < count; ++i) target[i] = halfToFloat(source[i]);
}

bool halvesHaveF16c() { return platform::dsp::processorHasF16c(); }
#else
bool halvesHaveF16c() { return false; }
void floatsToHalvesF16c(const float*, std::uint16_t*, std::size_t) {}
void halvesToFloatsF16c(const std::uint16_t*, float*, std::size_t) {}
#endif

}  // namespace

void floatsToHalvesScalar(const float* source, std::uint16_t* target, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) target[i] = floatToHalf(source[i]);
}

void halvesToFloatsScalar(const std::uint16_t* source, float* target, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) target[i] = halfToFloat(source[i]);
}

void floatsToHalves(const float* source, std::uint16_t* target, std::size_t count) {
  if (halvesHaveF16c()) return floatsToHalvesF16c(source, target, count);
  floatsToHalvesScalar(source, target, count);
}

void halvesToFloats(const std::uint16_t* source, float* target, std::size_t count) {
  if (halvesHaveF16c()) return halvesToFloatsF16c(source, target, count);
  // One table of all 65,536 values, built once.
  static const std::vector<float> table = [] {
    std::vector<float> values(1 << 16);
    for (std::uint32_t half = 0; half < values.size(); ++half) {
      values[half] = halfToFloat(static_cast<std::uint16_t>(half));
    }
    return values;
  }();
  for (std::size_t i = 0; i < count; ++i) target[i] = table[source[i]];
}

}  // namespace platform::ml
