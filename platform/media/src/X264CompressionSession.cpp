#include "platform/media/X264CompressionSession.h"

#include <algorithm>
#include <map>
#include <optional>

#include <platform/concurrency/Parallelism.h>

#include "LibAv.h"
#include "QueuedCompressionSession.h"

namespace platform::media {

namespace {

// The hybrid encoder's rate factor to quality table; quality is falling in the factor.
constexpr float kFactors[] = {14, 18, 23, 28, 34, 42};
constexpr float kQualities[] = {0.78f, 0.70f, 0.595f, 0.48f, 0.33f, 0.15f};

// Low latency without giving away much compression: one of libx264's fast presets.
constexpr const char* kPreset = "superfast";

// The threads of one session: libx264's frame threads, each coding a picture of its own, so that
// a picture comes out up to this many pictures after it went in (within the 16 the hybrid encoder
// lets a hardware session hold). A planned hybrid export gives this session three quarters of a
// 1080p clip's pictures, so it sets the export's pace, beside the software encoder on the other
// cores: four fifths of the cores, two to twelve. (Slice threads, one slice of every picture
// each, had no latency but waited for the slowest slice: on 15 cores eight of them took the
// screen clip's export 1.27 s where twelve frame threads take 1.00-1.08 s; fifteen took 1.20.)
int frameThreadCount() {
  const auto cores = static_cast<int>(platform::concurrency::availableParallelism());
  return std::clamp(cores * 4 / 5, 2, 12);
}

class X264Session final : public detail::QueuedCompressionSession {
 public:
  X264Session(const CompressionSessionSpec& spec, OutputCallback output)
      : QueuedCompressionSession(spec, std::move(output)) {}
  ~X264Session() override { invalidate(); }

  int32_t setRealTime(bool) override { return kCompressionOk; }
  int32_t setProfileHighAutoLevel() override { return kCompressionOk; }
  int32_t setEntropyCabac() override { return kCompressionOk; }
  int32_t setAllowFrameReordering(bool allow) override {
    if (prepared_) return kCompressionBadArgument;
    reorder_ = allow;
    return kCompressionOk;
  }
  int32_t setMaxKeyFrameInterval(int32_t frames) override {
    if (prepared_ || frames < 1) return kCompressionBadArgument;
    keyInterval_ = frames;
    return kCompressionOk;
  }
  int32_t setExpectedFrameRate(int32_t fps) override {
    if (prepared_ || fps < 1) return kCompressionBadArgument;
    fps_ = fps;
    return kCompressionOk;
  }
  int32_t setColorBt709() override {
    bt709_ = true;
    return kCompressionOk;
  }
  int32_t setQuality(float quality) override {
    if (prepared_ || !(quality >= 0 && quality <= 1)) return kCompressionBadArgument;
    quality_ = quality;
    bitRate_.reset();
    return kCompressionOk;
  }
  int32_t setAverageBitRate(int32_t bitsPerSecond) override {
    if (prepared_ || bitsPerSecond < 1) return kCompressionBadArgument;
    bitRate_ = bitsPerSecond;
    return kCompressionOk;
  }

  int32_t prepare() override {
    if (prepared_) return kCompressionOk;
    if (const int32_t err = open(); err < 0) return err;
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!frame_ || !packet_) return AVERROR(ENOMEM);
    if (!startThread()) return kCompressionInvalidated;
    prepared_ = true;
    return kCompressionOk;
  }

 private:
  // A new encoder with the session's settings in context_; the first picture it codes is an IDR
  // picture with the same parameter sets as every other encoder of the session.
  int32_t open() {
    context_.reset();
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return kCompressionNoEncoder;
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_) return AVERROR(ENOMEM);
    AVCodecContext* c = context_.get();
    c->width = spec_.width;
    c->height = spec_.height;
    c->pix_fmt = AV_PIX_FMT_NV12;
    c->time_base = AVRational{1, fps_};
    c->framerate = AVRational{fps_, 1};
    c->gop_size = keyInterval_;
    c->max_b_frames = reorder_ ? 2 : 0;
    c->thread_count = frameThreadCount();
    c->color_range = spec_.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (bt709_) {
      c->color_primaries = AVCOL_PRI_BT709;
      c->color_trc = AVCOL_TRC_BT709;
      c->colorspace = AVCOL_SPC_BT709;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", kPreset, 0);
    av_dict_set(&options, "profile", "high", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    // No look-ahead: a picture waits only for the frame threads ahead of it (and, with
    // reordering, for its B pictures). Failures come back as statuses; the encoder's own report
    // would only be noise.
    av_dict_set(&options, "x264-params", "log=-1:rc-lookahead=0:sync-lookahead=0", 0);
    if (bitRate_) {
      c->bit_rate = *bitRate_;
    } else {
      av_dict_set(&options, "crf", std::to_string(rateFactorForQuality(quality_)).c_str(), 0);
    }
    const int err = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (err < 0) context_.reset();
    return err;
  }

  void code(Picture& picture) override {
    // After a completion the session goes on with a new encoder, opened for its first picture.
    if (!context_ && open() < 0) {
      output_(picture.reference, kCompressionEncodeFailed, nullptr);
      return;
    }
    AVFrame* f = frame_.get();
    av_frame_unref(f);
    f->format = AV_PIX_FMT_NV12;
    f->width = spec_.width;
    f->height = spec_.height;
    // The frame refers to the pool's buffer, which it keeps until the encoder lets go of it.
    auto* keep = new std::shared_ptr<PixelBuffer>(picture.image);
    f->buf[0] = av_buffer_create(
        picture.image->baseAddress(0), 1,
        [](void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<PixelBuffer>*>(opaque); },
        keep, 0);
    if (f->buf[0] == nullptr) {
      delete keep;
      output_(picture.reference, AVERROR(ENOMEM), nullptr);
      return;
    }
    for (int plane = 0; plane < 2; ++plane) {
      f->data[plane] = picture.image->baseAddress(plane);
      f->linesize[plane] = picture.image->bytesPerRow(plane);
    }
    f->pts = nextPts_++;
    f->pict_type = picture.forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    waiting_[f->pts] = {picture.reference, picture.presentationTime, picture.duration};
    const int err = avcodec_send_frame(context_.get(), f);
    av_frame_unref(f);
    if (err < 0) {
      waiting_.erase(nextPts_ - 1);
      output_(picture.reference, err, nullptr);
      return;
    }
    receive();
  }

  void drainHeld() override {
    // The frame threads hold the last pictures; only the encoder's end-of-stream flush hands
    // them out, and it ends the encoder. A picture after this goes to a new one, and is coded as
    // a keyframe (as the hybrid encoder's runs start anyway).
    if (waiting_.empty() || !context_) return;
    avcodec_send_frame(context_.get(), nullptr);
    receive();
    for (auto& [pts, held] : waiting_) output_(held.reference, kCompressionEncodeFailed, nullptr);
    waiting_.clear();
    context_.reset();
  }

  void receive() {
    AVCodecContext* c = context_.get();
    for (;;) {
      const int err = avcodec_receive_packet(c, packet_.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
      if (err < 0) return;
      auto it = waiting_.find(packet_->pts);
      if (it == waiting_.end()) {
        av_packet_unref(packet_.get());
        continue;
      }
      const Held held = it->second;
      waiting_.erase(it);
      // The SPS and PPS come in-band in front of each IDR picture; like a hardware encoder's,
      // the samples carry them in their format description instead.
      std::vector<uint8_t> units;
      for (std::span<const uint8_t> unit : annexBUnits(
               std::span<const uint8_t>(packet_->data, static_cast<size_t>(packet_->size)))) {
        if (unit.empty()) continue;
        const int type = unit[0] & 0x1f;
        if (type == 7 || type == 8) {
          std::vector<uint8_t>& set = type == 7 ? sps_ : pps_;
          if (set.empty()) set.assign(unit.begin(), unit.end());
          continue;
        }
        const auto size = static_cast<uint32_t>(unit.size());
        units.insert(units.end(),
                     {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                      static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
        units.insert(units.end(), unit.begin(), unit.end());
      }
      const bool sync = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
      av_packet_unref(packet_.get());
      SampleBuffer sample = makeCompressedH264Sample(units, sps_, pps_, spec_.width, spec_.height,
                                                     held.presentationTime, held.duration, sync);
      output_(held.reference, kCompressionOk, &sample);
    }
  }

  struct Held {
    uint64_t reference = 0;
    MediaTime presentationTime;
    MediaTime duration;
  };

  // Settings, before prepare().
  bool prepared_ = false;
  bool reorder_ = false;
  bool bt709_ = false;
  int keyInterval_ = 250;
  int fps_ = 30;
  float quality_ = 0.595f;
  std::optional<int32_t> bitRate_;
  // The session thread's, once prepared.
  detail::CodecContextPtr context_;
  detail::FramePtr frame_;
  detail::PacketPtr packet_;
  std::vector<uint8_t> sps_, pps_;
  int64_t nextPts_ = 0;
  std::map<int64_t, Held> waiting_;
};

}  // namespace

float rateFactorForQuality(float quality) {
  // Segments of the forward table, from the best quality down; the end segments extend.
  size_t i = 0;
  while (i + 2 < std::size(kQualities) && quality < kQualities[i + 1]) ++i;
  const float q0 = kQualities[i], q1 = kQualities[i + 1];
  const float c0 = kFactors[i], c1 = kFactors[i + 1];
  const float factor = c0 + (c1 - c0) * (quality - q0) / (q1 - q0);
  return std::clamp(factor, 0.0f, 51.0f);
}

std::unique_ptr<CompressionSession> X264CompressionSession::create(
    const CompressionSessionSpec& spec, CompressionSession::OutputCallback output,
    int32_t* status) {
  auto fail = [&](int32_t code) -> std::unique_ptr<CompressionSession> {
    if (status != nullptr) *status = code;
    return nullptr;
  };
  if (spec.width < 16 || spec.height < 16 || spec.width > 8192 || spec.height > 8192 ||
      spec.width % 2 != 0 || spec.height % 2 != 0 || !output) {
    return fail(kCompressionBadArgument);
  }
  if (avcodec_find_encoder_by_name("libx264") == nullptr) return fail(kCompressionNoEncoder);
  if (status != nullptr) *status = kCompressionOk;
  return std::make_unique<X264Session>(spec, std::move(output));
}

}  // namespace platform::media
