// GifEncodingStats: running totals of a GIF stream encoder.
#pragma once

#include <cstdint>

namespace halvard::gif {

struct GifEncodingStats {
  int64_t bytes = 0;              // bytes written to the output so far
  int64_t writtenFrameCount = 0;  // GIF frames written so far, with those that only carry time
};

}  // namespace halvard::gif
