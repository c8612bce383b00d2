// The fast path of the frame readers: 8-bit planar 4:2:0 to bi-planar full-range 4:2:0 at the
// same size, expanding video range with exact rounding. Internal.
#pragma once

#include <cstdint>

namespace platform::media::detail {

// Converts rows [rowBegin, rowEnd) of luma (rows of chroma follow at half height; rowBegin and
// rowEnd even). `videoRange` expands 16-235 luma and 16-240 chroma to 0-255 (rounded to nearest,
// clamped); otherwise the samples are copied.
void planar420ToFullRangeBiPlanar(const uint8_t* const src[3], const int srcStride[3],
                                  uint8_t* dstLuma, int dstLumaStride, uint8_t* dstChroma,
                                  int dstChromaStride, int width, int rowBegin, int rowEnd,
                                  bool videoRange);

}  // namespace platform::media::detail
