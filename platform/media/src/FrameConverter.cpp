/*
 * Keeps one libswscale context and reuses it while size, format, range and destination stay the
 * same. The key fields are written only after a successful init, and a failed init drops the
 * context, so the next call builds afresh.
 */
#include "FrameConverter.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace platform::media::detail {

SwsContext* FrameConverter::contextFor(const AVFrame& f, AVPixelFormat destination) {
  const bool full = f.color_range == AVCOL_RANGE_JPEG || f.format == AV_PIX_FMT_YUVJ420P;
  if (context_ && width_ == f.width && height_ == f.height && format_ == f.format &&
      fullRange_ == int(full) && destination_ == destination) {
    return context_.get();
  }
  SwsContext* sws = sws_alloc_context();
  if (!sws) return nullptr;
  context_.reset(sws);
  // YUVJ420P has the layout of YUV420P and differs only in its implied full range, which src_range
  // carries instead.
  const int source = f.format == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUV420P : f.format;
  av_opt_set_int(sws, "srcw", f.width, 0);
  av_opt_set_int(sws, "srch", f.height, 0);
  av_opt_set_int(sws, "src_format", source, 0);
  av_opt_set_int(sws, "dstw", f.width, 0);
  av_opt_set_int(sws, "dsth", f.height, 0);
  av_opt_set_int(sws, "dst_format", destination, 0);
  av_opt_set_int(sws, "sws_flags", SWS_POINT, 0);
  av_opt_set_int(sws, "src_range", full ? 1 : 0, 0);
  av_opt_set_int(sws, "dst_range", destination == AV_PIX_FMT_BGRA ? 1 : 0, 0);
  if (sws_init_context(sws, nullptr, nullptr) < 0) {
    context_.reset();
    return nullptr;
  }
  width_ = f.width;
  height_ = f.height;
  format_ = f.format;
  fullRange_ = full;
  destination_ = destination;
  return sws;
}

}  // namespace platform::media::detail
