// dsp::check_area: the one bounds rule of every block kernel (a short area stops the process).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace video_encoder::dsp {

// A block of w x h samples at the start of an area of `size` samples with row stride `stride`
// must end inside the area; anything else is a programming error.
inline void check_area(size_t size, size_t stride, size_t w, size_t h) {
  if (w == 0 || h == 0) return;
  if (stride < w || (h - 1) * stride + w > size) {
    std::fprintf(stderr, "video-encoder: block %zux%zu outside an area of %zu (stride %zu)\n", w, h,
                 size, stride);
    std::abort();
  }
}

}  // namespace video_encoder::dsp
