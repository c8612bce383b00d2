// PixelKernels: the person matte's per-pixel loops (the input pass's area sums and the
// compositor's alpha rows), scalar and as SSE2 and AVX2 (with FMA and F16C) vector loops chosen at
// run time; every vector table is checked against the scalar one. Internal.
#pragma once

#include <cstdint>

namespace halvard::person_matte::detail {

enum class PixelIsa : std::uint8_t { kScalar, kSse2, kAvx2 };

struct PixelKernels {
  // sums[i] = Σ_j weights[j]·rows[j][i] for i < count, over rowCount ≥ 1 rows of bytes.
  void (*weighRows)(const std::uint8_t* const* rows, const float* weights, int rowCount, int count,
                    float* sums);
  // For each output pixel g < outputs, the BGRA sum s = Σ_i weight[g·taps + i]·sums[4·index[g·taps
  // + i] .. + 3] over `taps` ≥ 1 taps, written as the halves of s / 255 · 2 − 1 to red[g],
  // green[g] and blue[g] (the network's −1..1 planes).
  void (*sampleAcross)(const float* sums, const int* index, const float* weight, int taps,
                       int outputs, std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue);
  // For x < count: where codes[x] is 0 or 255 that byte becomes the alpha of the BGRA pixel x;
  // any other code leaves the pixel as it is.
  void (*writeSolidAlpha)(const std::uint8_t* codes, int count, std::uint8_t* pixels);
};

// The scalar tables always; the others where this processor runs them, else null.
const PixelKernels* pixelKernelsFor(PixelIsa isa);
// The widest table this processor runs.
const PixelKernels& pixelKernels();
const char* pixelIsaName(PixelIsa isa);

// Fills the vector tables (defined in their own files, compiled for their instruction sets).
void fillSse2PixelKernels(PixelKernels& kernels);
void fillAvx2PixelKernels(PixelKernels& kernels);

// The code of a pixel that the compositor works out in full.
inline constexpr std::uint8_t kAlphaNeedsWork = 1;

}  // namespace halvard::person_matte::detail
