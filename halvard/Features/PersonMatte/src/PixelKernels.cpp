// The scalar pixel kernels and the run-time choice of table.
#include "PixelKernels.h"

#include <platform/dsp/ProcessorFeatures.h>
#include <platform/ml/Half.h>

#include <initializer_list>

namespace halvard::person_matte::detail {
namespace {

void weighRowsScalar(const std::uint8_t* const* rows, const float* weights, int rowCount, int count,
                     float* sums) {
  // Row 0 assigns instead of adding, so sums may hold anything on entry, but there must be at
  // least one row.
  for (int i = 0; i < count; ++i) sums[i] = weights[0] * static_cast<float>(rows[0][i]);
  for (int j = 1; j < rowCount; ++j) {
    const std::uint8_t* row = rows[j];
    const float weight = weights[j];
    for (int i = 0; i < count; ++i) sums[i] += weight * static_cast<float>(row[i]);
  }
}

void sampleAcrossScalar(const float* sums, const int* index, const float* weight, int taps,
                        int outputs, std::uint16_t* red, std::uint16_t* green,
                        std::uint16_t* blue) {
  constexpr float kScale = 1.0f / 255.0f;
  for (int g = 0; g < outputs; ++g) {
    const int* at = index + static_cast<std::ptrdiff_t>(g) * taps;
    const float* w = weight + static_cast<std::ptrdiff_t>(g) * taps;
    float b = 0, gr = 0, r = 0;
    for (int i = 0; i < taps; ++i) {
      // The index counts pixels and each has four floats, hence the factor 4. p[3], the alpha sum,
      // is not used.
      const float* p = sums + 4 * static_cast<std::ptrdiff_t>(at[i]);
      b += w[i] * p[0];
      gr += w[i] * p[1];
      r += w[i] * p[2];
    }
    // Maps the byte range to -1..1: a sum of 0 gives -1, 127.5 gives about 0 and 255 about 1.
    red[g] = platform::ml::floatToHalf((r * kScale - 0.5f) * 2.0f);
    green[g] = platform::ml::floatToHalf((gr * kScale - 0.5f) * 2.0f);
    blue[g] = platform::ml::floatToHalf((b * kScale - 0.5f) * 2.0f);
  }
}

void writeSolidAlphaScalar(const std::uint8_t* codes, int count, std::uint8_t* pixels) {
  for (int x = 0; x < count; ++x) {
    if (codes[x] == 0 || codes[x] == 255) pixels[4 * static_cast<std::ptrdiff_t>(x) + 3] = codes[x];
  }
}

// Holds a table for each instruction set, with flags telling which of them this processor can run.
// The flags decide what pixelKernelsFor hands out, not whether a table was filled.
struct PixelTables {
  PixelKernels scalar{weighRowsScalar, sampleAcrossScalar, writeSolidAlphaScalar};
  PixelKernels sse2 = scalar;
  PixelKernels avx2 = scalar;
  bool hasSse2 = false;
  bool hasAvx2 = false;
  PixelTables() {
    __builtin_cpu_init();
    hasSse2 = __builtin_cpu_supports("sse2");
    // The AVX2 loops also use fused multiply-adds and the half conversion, so a processor lacking
    // either is given the SSE2 table instead.
    hasAvx2 = hasSse2 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
              platform::dsp::processorHasF16c();
    fillSse2PixelKernels(sse2);
    // Copied after the SSE2 fill, so if fillAvx2PixelKernels is the empty build, this table still
    // holds the best loops available.
    avx2 = sse2;
    fillAvx2PixelKernels(avx2);
  }
};

const PixelTables& pixelTables() {
  // Built once on first use, also when threads race for it, and the pointers handed out stay valid
  // until exit.
  static const PixelTables tables;
  return tables;
}

}  // namespace

const PixelKernels* pixelKernelsFor(PixelIsa isa) {
  const PixelTables& t = pixelTables();
  switch (isa) {
    case PixelIsa::kScalar:
      return &t.scalar;
    case PixelIsa::kSse2:
      return t.hasSse2 ? &t.sse2 : nullptr;
    case PixelIsa::kAvx2:
      return t.hasAvx2 ? &t.avx2 : nullptr;
  }
  return nullptr;
}

const PixelKernels& pixelKernels() {
  static const PixelKernels* best = [] {
    // Widest first, as the first non-null table wins; the scalar one is always present, so best is
    // never null.
    for (PixelIsa isa : {PixelIsa::kAvx2, PixelIsa::kSse2}) {
      if (const PixelKernels* k = pixelKernelsFor(isa)) return k;
    }
    return pixelKernelsFor(PixelIsa::kScalar);
  }();
  return *best;
}

const char* pixelIsaName(PixelIsa isa) {
  switch (isa) {
    case PixelIsa::kScalar:
      return "scalar";
    case PixelIsa::kSse2:
      return "sse2";
    case PixelIsa::kAvx2:
      return "avx2";
  }
  return "?";
}

}  // namespace halvard::person_matte::detail
