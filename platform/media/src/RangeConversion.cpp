#include "RangeConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace platform::media::detail {
namespace {

// round((v - 16) * 255 / 219) and round((c - 128) * 255 / 224) + 128 in 16.16 fixed point;
// exact for every 8-bit input.
inline uint8_t expandLuma(int v) {
  return uint8_t(std::clamp(((v - 16) * 76309 + 32768) >> 16, 0, 255));
}
inline uint8_t expandChroma(int c) {
  return uint8_t(std::clamp((((c - 128) * 74606 + 32768) >> 16) + 128, 0, 255));
}

}  // namespace

void planar420ToFullRangeBiPlanar(const uint8_t* const src[3], const int srcStride[3],
                                  uint8_t* dstLuma, int dstLumaStride, uint8_t* dstChroma,
                                  int dstChromaStride, int width, int rowBegin, int rowEnd,
                                  bool videoRange) {
  const int chromaWidth = width / 2;
  for (int y = rowBegin; y < rowEnd; ++y) {
    const uint8_t* in = src[0] + static_cast<std::ptrdiff_t>(y) * srcStride[0];
    uint8_t* out = dstLuma + static_cast<std::ptrdiff_t>(y) * dstLumaStride;
    if (videoRange) {
      for (int x = 0; x < width; ++x) out[x] = expandLuma(in[x]);
    } else {
      std::memcpy(out, in, static_cast<size_t>(width));
    }
  }
  for (int cy = rowBegin / 2; cy < rowEnd / 2; ++cy) {
    const uint8_t* cb = src[1] + static_cast<std::ptrdiff_t>(cy) * srcStride[1];
    const uint8_t* cr = src[2] + static_cast<std::ptrdiff_t>(cy) * srcStride[2];
    uint8_t* out = dstChroma + static_cast<std::ptrdiff_t>(cy) * dstChromaStride;
    if (videoRange) {
      for (int x = 0; x < chromaWidth; ++x) {
        out[2 * x] = expandChroma(cb[x]);
        out[2 * x + 1] = expandChroma(cr[x]);
      }
    } else {
      for (int x = 0; x < chromaWidth; ++x) {
        out[2 * x] = cb[x];
        out[2 * x + 1] = cr[x];
      }
    }
  }
}

}  // namespace platform::media::detail
