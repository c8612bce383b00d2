/*
 * Decodes compressed video one sample at a time on the calling thread, giving at most one NV12
 * picture for each. make opens a decoder set up to hold back no pictures, and decode sends a
 * packet, takes a frame and converts it into a pooled pixel buffer. Unsupported formats and
 * decoder failures come back as null.
 */
#include "platform/media/DecodingSession.h"

#include <cstring>

#include "FrameConverter.h"
#include "LibAv.h"

namespace platform::media {

struct DecodingSession::State {
  std::shared_ptr<const FormatDescription> format;
  detail::CodecContextPtr decoder;
  detail::FramePtr frame{av_frame_alloc()};
  detail::FrameConverter converter;
  std::shared_ptr<PixelBufferPool> pool;
  int poolWidth = 0, poolHeight = 0;
};

DecodingSession::DecodingSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
DecodingSession::~DecodingSession() = default;

std::unique_ptr<DecodingSession> DecodingSession::make(
    std::shared_ptr<const FormatDescription> format) {
  if (!format || format->mediaType() != MediaType::video) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(format->parameters().codec_id);
  if (!codec) return nullptr;
  auto state = std::make_unique<State>();
  state->format = std::move(format);
  state->decoder.reset(avcodec_alloc_context3(codec));
  if (!state->decoder || !state->frame) return nullptr;
  AVCodecContext* c = state->decoder.get();
  if (avcodec_parameters_to_context(c, &state->format->parameters()) < 0) return nullptr;
  c->thread_count = 1;  // no frame threads: a picture leaves with its own sample
  c->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(c, codec, nullptr) < 0) return nullptr;
  return std::unique_ptr<DecodingSession>(new DecodingSession(std::move(state)));
}

// Tells whether samples of another format can go to the decoder already open. The extradata sizes
// are compared before the bytes, so memcmp stays inside both blocks, and it is not called for
// empty ones, whose pointers may be null.
bool DecodingSession::canAccept(const FormatDescription& format) const {
  const AVCodecParameters& a = state_->format->parameters();
  const AVCodecParameters& b = format.parameters();
  return a.codec_id == b.codec_id && a.width == b.width && a.height == b.height &&
         a.format == b.format && a.extradata_size == b.extradata_size &&
         (a.extradata_size == 0 || std::memcmp(a.extradata, b.extradata, a.extradata_size) == 0);
}

std::shared_ptr<PixelBuffer> DecodingSession::decode(const SampleBuffer& sample) {
  State& s = *state_;
  const AVPacket* packet = sample.packet();
  if (!packet) return nullptr;
  // The clone is a packet of its own that shares the sample's data, so the sample itself is left
  // as it was.
  detail::PacketPtr copy(av_packet_clone(packet));
  if (!copy) return nullptr;
  if (avcodec_send_packet(s.decoder.get(), copy.get()) < 0) return nullptr;
  AVFrame* f = s.frame.get();
  if (avcodec_receive_frame(s.decoder.get(), f) < 0) return nullptr;
  // The frame is reused by later calls; this gives its buffers back on every way out below, early
  // returns included.
  struct Unref {
    AVFrame* f;
    ~Unref() { av_frame_unref(f); }
  } unref{f};
  // NV12 keeps one chroma pair for each 2 by 2 block, so pictures with an odd side are refused.
  if (f->width <= 0 || f->height <= 0 || f->width % 2 || f->height % 2 || f->width > 16384 ||
      f->height > 16384) {
    return nullptr;
  }
  SwsContext* sws = s.converter.contextFor(*f, AV_PIX_FMT_NV12);
  if (!sws) return nullptr;
  // One pool serves pictures of one size; a change of size in mid-stream starts another.
  if (!s.pool || s.poolWidth != f->width || s.poolHeight != f->height) {
    s.pool = PixelBufferPool::make(PixelFormat::yuv420BiPlanarVideoRange, f->width, f->height);
    s.poolWidth = f->width;
    s.poolHeight = f->height;
  }
  std::shared_ptr<PixelBuffer> image = s.pool->createPixelBuffer();
  uint8_t* const dst[4] = {image->baseAddress(0), image->baseAddress(1), nullptr, nullptr};
  const int dstStride[4] = {image->bytesPerRow(0), image->bytesPerRow(1), 0, 0};
  // sws_scale returns the rows it wrote, and a picture with fewer than all of them is not given
  // out.
  if (sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride) != f->height) {
    return nullptr;
  }
  return image;
}

}  // namespace platform::media
