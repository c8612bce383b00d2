/*
 * Decodes single pictures of an asset's first video track and returns them as BGRA bitmaps, scaled
 * down to a maximum size and turned upright if asked. The first copyImage() opens a demuxer and a
 * decoder and keeps them in input_; each call then seeks back, decodes forward until the wanted
 * frame is known, and converts that frame. Scaling works on the picture as stored and the turn
 * comes last, so sizes are worked out as shown and then swapped back. The calls share the demuxer
 * position, the decoder and the frames without a lock, so they must not overlap.
 */
#include "platform/media/AssetImageGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "AxisTurn.h"
#include "LibAv.h"

namespace platform::media {

namespace {

// Zero, negative, infinite and NaN sides all mean that this side sets no limit.
bool bounds(double side) { return std::isfinite(side) && side > 0; }

// The stored image `in` (w x h) turned by `t`.
image::Bitmap turned(const image::Bitmap& in, const detail::AxisTurn& t) {
  const std::uint32_t w = in.widthPx, h = in.heightPx;
  const std::uint32_t ow = t.swapsSides() ? h : w, oh = t.swapsSides() ? w : h;
  image::Bitmap out = image::Bitmap::make(image::BitmapFormat::kBGRA8, ow, oh);
  // The 4 is the bytes of one BGRA pixel, which the turn moves as a unit.
  detail::turnPlane(in.row(0), static_cast<int>(in.bytesPerRow), static_cast<int>(w),
                    static_cast<int>(h), 4, out.row(0), static_cast<int>(out.bytesPerRow), t);
  return out;
}

// A zeroed BGRA bitmap of `width` x `height` whose rows are padded for the scaler
// (detail::kScalerRowAlignment).
image::Bitmap scalerBitmap(int width, int height) {
  constexpr int kPixelsPerBlock = detail::kScalerRowAlignment / 4;
  // Rounds the width up to whole blocks. With an alignment of 64 bytes, for example, a block is 16
  // pixels and a width of 100 becomes 112, or 448 bytes a row.
  const int padded = (width + kPixelsPerBlock - 1) / kPixelsPerBlock * kPixelsPerBlock;
  image::Bitmap bitmap =
      image::Bitmap::make(image::BitmapFormat::kBGRA8, static_cast<std::uint32_t>(padded),
                          static_cast<std::uint32_t>(height));
  // Only the visible width goes back to the asked one; bytesPerRow keeps the padding until
  // closeUpRows() removes it.
  bitmap.widthPx = static_cast<std::uint32_t>(width);
  return bitmap;
}

// The rows of `bitmap` moved together, so that it has tightly packed rows again.
void closeUpRows(image::Bitmap& bitmap) {
  const std::size_t tight = std::size_t{bitmap.widthPx} * bitmap.bytesPerPixel();
  if (bitmap.bytesPerRow == tight) return;
  // Row 0 is already in place. Going upwards, each row moves to a lower address and overwrites
  // only rows already moved; source and target can overlap, hence memmove.
  for (std::uint32_t y = 1; y < bitmap.heightPx; ++y) {
    std::memmove(bitmap.pixels.data() + y * tight, bitmap.row(y), tight);
  }
  // Changed only after the loop, because row() finds the old position of a row through the old
  // stride.
  bitmap.bytesPerRow = tight;
  bitmap.pixels.resize(tight * bitmap.heightPx);
  bitmap.pixels.shrink_to_fit();
}

}  // namespace

// What stays open between calls. `stream` points into `input`, and the decoder, declared later, is
// destroyed before it.
struct AssetImageGenerator::Input {
  detail::OpenInput input;
  AVStream* stream = nullptr;
  detail::CodecContextPtr decoder;
  detail::PacketPtr packet{av_packet_alloc()};
  detail::FramePtr frame{av_frame_alloc()};
  // The best candidate so far, apart from `frame`, which the decoder overwrites with each picture
  // it gives.
  detail::FramePtr kept{av_frame_alloc()};
  AssetTrack track;
};

AssetImageGenerator::AssetImageGenerator(std::shared_ptr<Asset> asset) : asset_(std::move(asset)) {}

AssetImageGenerator::~AssetImageGenerator() = default;

// Returns the frame showing at `time`, or with kAtOrAfter the first one that starts at or after
// it; throws when there is none. The decoder is set up on the first call only, so a later change
// of the thread count has no effect.
image::Bitmap AssetImageGenerator::copyImage(const MediaTime& time, ImageTimeTolerance tolerance) {
  if (!input_) {
    const auto tracks = asset_->tracksWithMediaType(MediaType::video);
    if (tracks.empty()) {
      // A failed load also leaves the track list empty, so its own error goes first.
      if (auto error = asset_->loadError()) throw *error;
      throw PlatformError::media(PlatformError::kCodeInvalidArgument,
                                 asset_->url() + " has no video track");
    }
    auto in = std::make_unique<Input>();
    if (!in->packet || !in->frame || !in->kept) throw std::bad_alloc();
    in->track = tracks.front();
    // A separate input is opened, so the one the asset keeps is still there for a reader.
    in->input = detail::openInput(*asset_, false, nullptr, false);
    AVFormatContext* fc = in->input.format.get();
    if (in->track.streamIndex < 0 ||
        static_cast<unsigned>(in->track.streamIndex) >= fc->nb_streams) {
      throw PlatformError::media(PlatformError::kCodeState, "the track is gone from the asset");
    }
    in->stream = fc->streams[in->track.streamIndex];
    // The demuxer drops the packets of the other streams, which saves reading sound that nobody
    // decodes.
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
      if (static_cast<int>(i) != in->track.streamIndex) fc->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVCodec* codec = avcodec_find_decoder(in->stream->codecpar->codec_id);
    if (!codec) throw PlatformError::media(PlatformError::kCodeUnsupported, "no video decoder");
    in->decoder.reset(avcodec_alloc_context3(codec));
    if (!in->decoder) throw std::bad_alloc();
    avcodec_parameters_to_context(in->decoder.get(), in->stream->codecpar);
    in->decoder->pkt_timebase = in->stream->time_base;
    // Zero lets libavcodec choose the number of threads.
    in->decoder->thread_count = std::max(decoderThreads_, 0);
    if (int err = avcodec_open2(in->decoder.get(), codec, nullptr); err < 0) {
      throw PlatformError::ffmpeg(err, "cannot open the video decoder");
    }
    // Stored only when every step has worked; after an exception input_ is still empty and the
    // next call starts afresh.
    input_ = std::move(in);
  }
  Input& in = *input_;
  AVFormatContext* fc = in.input.format.get();
  if (!time.isNumeric()) {
    throw PlatformError::media(PlatformError::kCodeInvalidArgument,
                               "no frame at a time that is not a number");
  }
  const AVRational tb = in.stream->time_base;
  // Drops the pictures of the previous call and ends its draining, without which the decoder would
  // take no more packets.
  avcodec_flush_buffers(in.decoder.get());
  // Asks for a key frame at or before the time, as decoding cannot start in between; the loop
  // below then runs forward to the wanted frame.
  av_seek_frame(fc, in.stream->index, detail::toStreamTime(time, tb), AVSEEK_FLAG_BACKWARD);

  // The frame found, in `in.kept`; `keptEnd` is where it stops showing.
  bool haveKept = false;
  std::optional<MediaTime> keptEnd;
  bool found = false;
  bool draining = false;
  // The length assumed for a frame that carries none: 25 frames/s gives 0.04 s, or 3600/90000.
  const MediaTime frameLength = in.track.nominalFrameRate > 0
                                    ? MediaTime::fromSeconds(1.0 / in.track.nominalFrameRate, 90000)
                                    : MediaTime::zero();
  while (!found) {
    int err = avcodec_receive_frame(in.decoder.get(), in.frame.get());
    // The decoder needs input. Pictures are always fetched before the next packet is sent, so its
    // queue has room when one arrives.
    if (err == AVERROR(EAGAIN)) {
      if (draining) break;
      err = av_read_frame(fc, in.packet.get());
      if (err == AVERROR_EOF) {
        draining = true;
        // The null packet makes the decoder give out the pictures it still holds back for
        // reordering or threading, then AVERROR_EOF.
        avcodec_send_packet(in.decoder.get(), nullptr);
        continue;
      }
      if (err < 0) {
        // The error of the data source says more than the demuxer's code, so it wins.
        if (auto ioError = in.input.ioError()) throw *ioError;
        throw PlatformError::ffmpeg(err, "cannot read " + asset_->url());
      }
      if (in.packet->stream_index == in.stream->index) {
        err = avcodec_send_packet(in.decoder.get(), in.packet.get());
        av_packet_unref(in.packet.get());
        if (err < 0 && err != AVERROR(EAGAIN)) {
          throw PlatformError::ffmpeg(err, "cannot decode " + asset_->url());
        }
      } else {
        av_packet_unref(in.packet.get());
      }
      continue;
    }
    if (err == AVERROR_EOF) break;
    if (err < 0) throw PlatformError::ffmpeg(err, "cannot decode " + asset_->url());
    const int64_t pts = in.frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) {
      av_frame_unref(in.frame.get());
      continue;
    }
    const MediaTime at = detail::toMediaTime(pts, tb);
    if (tolerance == ImageTimeTolerance::kAtOrAfter) {
      if (at >= time) {
        av_frame_unref(in.kept.get());
        av_frame_move_ref(in.kept.get(), in.frame.get());
        haveKept = found = true;
      } else {
        av_frame_unref(in.frame.get());
      }
      continue;
    }
    if (at <= time) {
      // The target of av_frame_move_ref must be empty, or its old buffers would leak; this also
      // clears a frame left by a call that threw.
      av_frame_unref(in.kept.get());
      av_frame_move_ref(in.kept.get(), in.frame.get());
      haveKept = true;
      keptEnd = in.kept->pkt_duration > 0 ? at + detail::toMediaTime(in.kept->pkt_duration, tb)
                                          : at + frameLength;
    } else {
      av_frame_unref(in.frame.get());
      // Frames come in presentation order, so the first one past the time settles it. If nothing
      // was kept before it, no frame shows at that time and the search ends.
      found = haveKept;  // the kept frame shows until this one
      if (!haveKept) break;
    }
  }
  // A last frame at 9.96 s that lasts 0.04 s is found for 9.99 s, but not for 10 s.
  if (tolerance == ImageTimeTolerance::kExact && haveKept && !found) {
    // The end of the stream: the last frame shows only until its own end.
    found = keptEnd && time < *keptEnd;
  }
  if (!found) {
    throw PlatformError::media(
        PlatformError::kCodeInvalidArgument,
        "no frame at " + std::to_string(time.seconds()) + " s of " + asset_->url());
  }
  AVFrame* f = in.kept.get();
  const detail::AxisTurn t =
      appliesTransform_ ? detail::axisTurn(in.track.preferredTransform) : detail::AxisTurn{};
  // The shown size: the stored picture with its pixel aspect, turned.
  double storedW = in.track.naturalSize.width > 0 ? in.track.naturalSize.width : f->width;
  double storedH = in.track.naturalSize.height > 0 ? in.track.naturalSize.height : f->height;
  double shownW = t.swapsSides() ? storedH : storedW;
  double shownH = t.swapsSides() ? storedW : storedH;
  // Starting at 1, the scale can only shrink the picture; the tighter of the two limits wins and
  // the proportions stay.
  double scale = 1;
  if (bounds(maximumSize_.width)) scale = std::min(scale, maximumSize_.width / shownW);
  if (bounds(maximumSize_.height)) scale = std::min(scale, maximumSize_.height / shownH);
  const auto side = [](double v) {
    return static_cast<int>(std::clamp(std::lround(v), 1L, long{image::Bitmap::kMaxSidePx}));
  };
  // Swapped back to the stored orientation, as the turn follows the scaling. 1920x1080 with a
  // quarter turn shows as 1080x1920; a limit of 540x540 gives a scale of 0.28125, so 540x304 is
  // scaled here and turned into 304x540.
  const int outW = side((t.swapsSides() ? shownH : shownW) * scale);
  const int outH = side((t.swapsSides() ? shownW : shownH) * scale);
  // Area averaging takes in all source pixels when a side shrinks; bilinear serves the other
  // cases.
  detail::SwsPtr sws(sws_getContext(
      f->width, f->height, static_cast<AVPixelFormat>(f->format), outW, outH, AV_PIX_FMT_BGRA,
      (outW < f->width || outH < f->height) ? SWS_AREA : SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!sws) throw PlatformError::media(PlatformError::kCodeUnsupported, "cannot convert the frame");
  image::Bitmap stored = scalerBitmap(outW, outH);
  uint8_t* planes[4] = {stored.pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(stored.bytesPerRow), 0, 0, 0};
  sws_scale(sws.get(), f->data, f->linesize, 0, f->height, planes, strides);
  av_frame_unref(in.kept.get());
  // Must follow the scaler, which needs the padded rows, and precede the return, as callers get
  // tightly packed rows.
  closeUpRows(stored);
  // An upright picture is returned as it is, without a second bitmap.
  if (t.a == 1 && t.d == 1) return stored;
  return turned(stored, t);
}

}  // namespace platform::media
