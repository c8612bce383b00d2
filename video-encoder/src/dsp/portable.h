// dsp::portable: the largest absolute sample difference of two blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace video_encoder::dsp::portable {

// Largest |a - b| over a w x h block; 0 for an empty block.
uint8_t max_abs_diff(std::span<const uint8_t> a, size_t sa, std::span<const uint8_t> b, size_t sb,
                     size_t w, size_t h);

}  // namespace video_encoder::dsp::portable
