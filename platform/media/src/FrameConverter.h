// FrameConverter: the libswscale context that turns decoded frames of one size, format and range
// into NV12 (video range) or BGRA (full range) at the same size, made again when those change.
// Internal.
#pragma once

#include "LibAv.h"

namespace platform::media::detail {

// One thread at a time.
class FrameConverter {
 public:
  // The context for frames like `f` into `destination` (AV_PIX_FMT_NV12 or AV_PIX_FMT_BGRA);
  // nullptr when libswscale refuses them. Valid until the next call.
  SwsContext* contextFor(const AVFrame& f, AVPixelFormat destination);

 private:
  SwsPtr context_;
  int width_ = 0, height_ = 0, format_ = -1, fullRange_ = -1, destination_ = -1;
};

}  // namespace platform::media::detail
