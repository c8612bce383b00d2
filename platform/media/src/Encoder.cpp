#include "Encoder.h"

extern "C" {
#include <libavutil/opt.h>
}
#include <libyuv/convert_from_argb.h>

#include <cmath>
#include <sstream>

#include "platform/media/PixelBuffer.h"

namespace platform::media::detail {

namespace {

// ProRes flavours: the prores_ks profile and the picture format it codes.
struct ProResFlavour {
  const char* codec;
  const char* profile;
  AVPixelFormat pixelFormat;
};
constexpr ProResFlavour kProResFlavours[] = {
    {"prores422lt", "lt", AV_PIX_FMT_YUV422P10LE},
    {"prores422", "standard", AV_PIX_FMT_YUV422P10LE},
    {"prores422hq", "hq", AV_PIX_FMT_YUV422P10LE},
    {"prores4444", "4444", AV_PIX_FMT_YUVA444P10LE},
};

const ProResFlavour* proResFlavour(const std::string& codec) {
  for (const auto& flavour : kProResFlavours) {
    if (codec == flavour.codec) return &flavour;
  }
  return nullptr;
}

const char* encoderName(const std::string& codec) {
  if (codec == "h264") return "libx264";
  if (codec == "hevc") return "libx265";
  if (codec == "aac") return "aac";
  if (codec == "alac") return "alac";
  if (codec == "pcm_s24le") return "pcm_s24le";
  if (proResFlavour(codec)) return "prores_ks";
  return nullptr;
}

// The live-capture form of libx264 and libx265: the preset, and the slice threads of one picture.
// The fastest preset keeps a screen recording at about a third of a core at 1920x1080 and 30 fps;
// at the same quality setting it spends more bits than the slower ones, not less quality.
constexpr const char* kRealTimePreset = "ultrafast";
constexpr int kRealTimeThreads = 2;

bool isBgra(const PixelBuffer& image) { return image.format() == PixelFormat::bgra32; }

struct ProfileLevel {
  std::string profile;  // encoder option value
  std::string level;    // empty: automatic
};

// "H264_High_AutoLevel", "H264_Main_4_1", "HEVC_Main_AutoLevel".
std::optional<ProfileLevel> parseProfileLevel(const std::string& codec, const std::string& text) {
  const std::string prefix = codec == "h264" ? "H264_" : codec == "hevc" ? "HEVC_" : "";
  if (prefix.empty() || text.rfind(prefix, 0) != 0) return std::nullopt;
  std::string rest = text.substr(prefix.size());
  size_t sep = rest.find('_');
  if (sep == std::string::npos) return std::nullopt;
  std::string profile = rest.substr(0, sep);
  std::string level = rest.substr(sep + 1);
  ProfileLevel out;
  if (codec == "h264") {
    if (profile == "Baseline") out.profile = "baseline";
    if (profile == "Main") out.profile = "main";
    if (profile == "High") out.profile = "high";
  } else {
    // 8-bit 4:2:0 input only: Main.
    if (profile == "Main") out.profile = "main";
  }
  if (out.profile.empty()) return std::nullopt;
  if (level != "AutoLevel") {
    if (codec != "h264") return std::nullopt;
    static const char* kLevels[] = {"1_3", "3_0", "3_1", "3_2", "4_0",
                                    "4_1", "4_2", "5_0", "5_1", "5_2"};
    bool known = false;
    for (const char* l : kLevels) known = known || level == l;
    if (!known) return std::nullopt;
    out.level = level;
    out.level[1] = '.';
  }
  return out;
}

template <class T>
const T* propertyAs(const WriterOutputSettings& s, const char* key) {
  auto it = s.compressionProperties.find(key);
  return it == s.compressionProperties.end() ? nullptr : std::get_if<T>(&it->second);
}

bool fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

}  // namespace

bool validateOutputSettings(const WriterOutputSettings& s, std::string* why) {
  const char* name = encoderName(s.codec);
  if (!name) return fail(why, "unsupported codec " + s.codec);
  const bool audio = s.codec == "aac" || s.codec == "alac" || s.codec == "pcm_s24le";
  if (s.mediaType != (audio ? MediaType::audio : MediaType::video)) {
    return fail(why, "codec " + s.codec + " does not fit the media type");
  }
  if (!avcodec_find_encoder_by_name(name)) return fail(why, std::string("no encoder ") + name);
  if (audio) {
    if (s.sampleRate < 8000 || s.sampleRate > 96000) return fail(why, "bad sample rate");
    if (s.channelCount < 1 || s.channelCount > 8) return fail(why, "bad channel count");
    if (s.audioBitRate < 0 || s.audioBitRate > 1'000'000) return fail(why, "bad audio bit rate");
    if (!s.compressionProperties.empty()) return fail(why, "audio takes no compression properties");
    return true;
  }
  if (s.width < 16 || s.height < 16 || s.width > 8192 || s.height > 8192 || s.width % 2 ||
      s.height % 2) {
    return fail(why, "bad frame size");
  }
  for (const auto& [key, value] : s.compressionProperties) {
    using namespace compression;
    bool ok = false;
    if (key == kAverageBitRate) {
      auto* v = std::get_if<int64_t>(&value);
      ok = v && *v >= 1000 && *v <= 1'000'000'000;
    } else if (key == kQuality) {
      auto* v = std::get_if<double>(&value);
      ok = v && *v >= 0 && *v <= 1;
    } else if (key == kMaxKeyFrameInterval) {
      auto* v = std::get_if<int64_t>(&value);
      ok = v && *v >= 1 && *v <= 100000;
    } else if (key == kMaxKeyFrameIntervalDuration) {
      auto* v = std::get_if<double>(&value);
      ok = v && *v > 0 && *v <= 3600;
    } else if (key == kExpectedFrameRate) {
      auto* v = std::get_if<double>(&value);
      ok = v && *v >= 1 && *v <= 240;
    } else if (key == kAllowFrameReordering || key == kRealTime) {
      ok = std::holds_alternative<bool>(value);
    } else if (key == kAllowOpenGOP) {
      ok = s.codec == "hevc" && std::holds_alternative<bool>(value);
    } else if (key == kProfileLevel) {
      auto* v = std::get_if<std::string>(&value);
      ok = v && parseProfileLevel(s.codec, *v).has_value();
    }
    if (!ok) return fail(why, "the encoder cannot apply " + key);
  }
  if (const auto& colour = s.colorProperties) {
    for (const std::string* tag :
         {&colour->primaries, &colour->transferFunction, &colour->yCbCrMatrix}) {
      if (*tag != VideoColorProperties::kItuR709) {
        return fail(why, "the encoder cannot tag the colour " + *tag);
      }
    }
  }
  return true;
}

Encoder::Encoder(const WriterOutputSettings& s, bool globalHeader) : settings_(s) {
  std::string why;
  if (!validateOutputSettings(s, &why)) {
    throw PlatformError::media(PlatformError::kCodeUnsupported, why);
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(encoderName(s.codec));
  context_.reset(avcodec_alloc_context3(codec));
  frame_.reset(av_frame_alloc());
  if (!context_ || !frame_) throw PlatformError::media(PlatformError::kCodeState, "out of memory");
  AVCodecContext* c = context_.get();
  AVDictionary* options = nullptr;
  if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (s.mediaType == MediaType::audio) {
    // Apple Lossless keeps 24 bits of every sample, in 32-bit planes.
    c->sample_fmt = s.codec == "alac"        ? AV_SAMPLE_FMT_S32P
                    : s.codec == "pcm_s24le" ? AV_SAMPLE_FMT_S32
                                             : AV_SAMPLE_FMT_FLTP;
    if (s.codec == "alac" || s.codec == "pcm_s24le") c->bits_per_raw_sample = 24;
    c->sample_rate = s.sampleRate;
    av_channel_layout_default(&c->ch_layout, s.channelCount);
    c->time_base = AVRational{1, s.sampleRate};
    c->bit_rate = s.audioBitRate > 0 ? s.audioBitRate : 64000 * std::min(s.channelCount, 2);
  } else {
    using namespace compression;
    c->width = s.width;
    c->height = s.height;
    const ProResFlavour* proRes = proResFlavour(s.codec);
    c->pix_fmt = proRes ? proRes->pixelFormat : AV_PIX_FMT_YUV420P;
    const auto* realTime = propertyAs<bool>(s, kRealTime);
    const bool live = realTime && *realTime && !proRes;
    // libx264 codes 4:2:0 chroma interleaved: handing it NV12 spares it and the scaler a pass
    // over every picture (captures and cameras deliver NV12 or BGRA).
    if (live && s.codec == "h264") c->pix_fmt = AV_PIX_FMT_NV12;
    if (s.colorProperties) {
      c->color_primaries = AVCOL_PRI_BT709;
      c->color_trc = AVCOL_TRC_BT709;
      c->colorspace = AVCOL_SPC_BT709;
      c->color_range = s.colorProperties->fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    }
    c->time_base = AVRational{1, 90000};
    double fps = 30;
    if (auto* v = propertyAs<double>(s, kExpectedFrameRate)) fps = *v;
    c->framerate = av_d2q(fps, 100000);
    c->max_b_frames = 0;
    if (auto* v = propertyAs<bool>(s, kAllowFrameReordering); v && *v) c->max_b_frames = 2;
    c->gop_size = static_cast<int>(std::lround(fps * 2));
    if (auto* v = propertyAs<int64_t>(s, kMaxKeyFrameInterval)) c->gop_size = static_cast<int>(*v);
    if (auto* v = propertyAs<double>(s, kMaxKeyFrameIntervalDuration)) {
      keyFrameIntervalSeconds_ = *v;
    }
    if (proRes) {
      // Intra-only: the rate follows from the flavour; no preset, rate or profile-level keys.
      av_dict_set(&options, "profile", proRes->profile, 0);
      av_dict_set(&options, "vendor", "apl0", 0);
    } else {
      if (live) {
        // A live capture, where a hardware encoder would sit: every picture comes out as soon
        // as it is coded (no look-ahead, no frame threads holding pictures back), at a cost
        // that keeps 1920x1080 at 30 frames a second in real time on two busy cores.
        av_dict_set(&options, "preset", kRealTimePreset, 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
        c->thread_count = kRealTimeThreads;
      } else {
        av_dict_set(&options, "preset", s.codec == "h264" ? "veryfast" : "ultrafast", 0);
        // As many frame threads as the encoder picks for this machine (the library's default
        // is one thread): an export has no latency to keep.
        c->thread_count = 0;
      }
      if (auto* v = propertyAs<int64_t>(s, kAverageBitRate)) {
        c->bit_rate = *v;
      } else {
        double quality = 0.5;
        if (auto* q = propertyAs<double>(s, kQuality)) quality = *q;
        // Quality 1 is near lossless, 0 the coarsest the codec allows.
        av_dict_set_int(&options, "crf", std::lround(40 - 30 * quality), 0);
      }
    }
    if (auto* v = propertyAs<std::string>(s, kProfileLevel); v && !proRes) {
      auto pl = parseProfileLevel(s.codec, *v);
      av_dict_set(&options, "profile", pl->profile.c_str(), 0);
      if (!pl->level.empty()) av_dict_set(&options, "level", pl->level.c_str(), 0);
    }
    if (s.codec == "hevc") {
      // Open GOPs let pictures after a key frame refer to pictures before it: a segment cut at
      // such a key frame would not decode on its own.
      const auto* openGOP = propertyAs<bool>(s, kAllowOpenGOP);
      av_dict_set(&options, "x265-params",
                  openGOP && !*openGOP ? "log-level=error:open-gop=0" : "log-level=error", 0);
    }
  }
  quietLibAvInformation();
  int err = avcodec_open2(c, codec, &options);
  av_dict_free(&options);
  if (err < 0) throw PlatformError::ffmpeg(err, "cannot open the " + s.codec + " encoder");
  if (s.mediaType == MediaType::audio) {
    fifo_ = av_audio_fifo_alloc(c->sample_fmt, s.channelCount, std::max(c->frame_size, 1024) * 4);
    if (!fifo_) throw PlatformError::media(PlatformError::kCodeState, "out of memory");
  }
}

Encoder::~Encoder() {
  if (fifo_) av_audio_fifo_free(fifo_);
}

void Encoder::send(AVFrame* frame, const PacketSink& sink) {
  AVCodecContext* c = context_.get();
  int err = avcodec_send_frame(c, frame);
  if (err < 0 && err != AVERROR_EOF) throw PlatformError::ffmpeg(err, "cannot encode");
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw PlatformError::media(PlatformError::kCodeState, "out of memory");
  for (;;) {
    err = avcodec_receive_packet(c, packet.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
    if (err < 0) throw PlatformError::ffmpeg(err, "cannot encode");
    if (settings_.mediaType == MediaType::video) {
      auto it = durations_.find(packet->pts);
      if (it != durations_.end()) {
        packet->duration = it->second;
        durations_.erase(it);
      }
    }
    packet->time_base = c->time_base;
    sink(packet.get());
    av_packet_unref(packet.get());
  }
}

void Encoder::encodeImage(const std::shared_ptr<const PixelBuffer>& held, int64_t pts,
                          int64_t duration, bool forceKeyFrame, const PacketSink& sink) {
  const PixelBuffer& image = *held;
  AVCodecContext* c = context_.get();
  AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
  switch (image.format()) {
    case PixelFormat::yuv420BiPlanarFullRange:
    case PixelFormat::yuv420BiPlanarVideoRange:
      sourceFormat = AV_PIX_FMT_NV12;
      break;
    case PixelFormat::bgra32:
      sourceFormat = AV_PIX_FMT_BGRA;
      break;
    case PixelFormat::yuv420PlanarFullRange:
      sourceFormat = AV_PIX_FMT_YUV420P;
      break;
    default:
      throw PlatformError::media(PlatformError::kCodeUnsupported, "unsupported pixel format");
  }
  // A live recording's BGRA capture at the coded size goes straight into NV12 through libyuv's
  // vector code (the same BT.601 video-range matrix the scaler uses for untagged streams), at a
  // fraction of the scaler's cost.
  const bool sameSize = image.width() == c->width && image.height() == c->height;
  const bool direct = sourceFormat == AV_PIX_FMT_BGRA && c->pix_fmt == AV_PIX_FMT_NV12 &&
                      !settings_.colorProperties && sameSize;
  // A full-range planar picture for a full-range planar stream (an export's frames) is the
  // encoder's own layout: its planes are copied as they are.
  const bool asItIs = sourceFormat == AV_PIX_FMT_YUV420P && c->pix_fmt == AV_PIX_FMT_YUV420P &&
                      c->color_range == AVCOL_RANGE_JPEG && sameSize;
  if (!direct && !asItIs &&
      (!sws_ || swsSourceFormat_ != sourceFormat || swsSourceWidth_ != image.width() ||
       swsSourceHeight_ != image.height())) {
    // Tagged exports convert with exact rounding; untagged (recording) streams stay fast.
    const int flags = SWS_BILINEAR | (settings_.colorProperties ? SWS_ACCURATE_RND : 0);
    sws_.reset(sws_getContext(image.width(), image.height(), sourceFormat, c->width, c->height,
                              c->pix_fmt, flags, nullptr, nullptr, nullptr));
    if (!sws_) throw PlatformError::media(PlatformError::kCodeUnsupported, "cannot convert image");
    if (settings_.colorProperties && isBgra(image)) {
      // RGB into Y'CbCr with the BT.709 matrix the track is tagged with, into its range.
      const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
      sws_setColorspaceDetails(sws_.get(), coefficients, 1, coefficients,
                               settings_.colorProperties->fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
    }
    swsSourceFormat_ = sourceFormat;
    swsSourceWidth_ = image.width();
    swsSourceHeight_ = image.height();
  }
  auto describe = [&](AVFrame* f) {
    f->color_primaries = c->color_primaries;
    f->color_trc = c->color_trc;
    f->colorspace = c->colorspace;
    f->color_range = c->color_range;
    f->pts = pts;
    f->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    durations_[pts] = duration;
  };
  if (asItIs) {
    // The codec copies a picture into frames of its own as it takes it in: the image goes in
    // as it is, held by the frame's reference until the codec lets go of it.
    FramePtr wrapped(av_frame_alloc());
    if (!wrapped) throw PlatformError::media(PlatformError::kCodeState, "out of memory");
    auto* holder = new std::shared_ptr<const PixelBuffer>(held);
    wrapped->buf[0] = av_buffer_create(
        const_cast<uint8_t*>(image.baseAddress(0)),
        static_cast<size_t>(image.bytesPerRow(0)) * static_cast<size_t>(image.height()),
        [](void* opaque, uint8_t*) {
          delete static_cast<std::shared_ptr<const PixelBuffer>*>(opaque);
        },
        holder, AV_BUFFER_FLAG_READONLY);
    if (!wrapped->buf[0]) {
      delete holder;
      throw PlatformError::media(PlatformError::kCodeState, "out of memory");
    }
    for (int plane = 0; plane < 3; ++plane) {
      wrapped->data[plane] = const_cast<uint8_t*>(image.baseAddress(plane));
      wrapped->linesize[plane] = image.bytesPerRow(plane);
    }
    wrapped->format = AV_PIX_FMT_YUV420P;
    wrapped->width = c->width;
    wrapped->height = c->height;
    describe(wrapped.get());
    send(wrapped.get(), sink);
    return;
  }
  // The picture's buffer is reused once the encoder has let go of it (it copies what it keeps),
  // so that a long export does not map and clear fresh pages for every frame.
  AVFrame* f = frame_.get();
  if (!f->buf[0] || f->format != c->pix_fmt || f->width != c->width || f->height != c->height) {
    av_frame_unref(f);
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    if (int err = av_frame_get_buffer(f, 0); err < 0) throw PlatformError::ffmpeg(err, "frame");
  } else if (int err = av_frame_make_writable(f); err < 0) {
    throw PlatformError::ffmpeg(err, "frame");
  }
  const uint8_t* src[4] = {image.baseAddress(0), image.baseAddress(1), image.baseAddress(2),
                           nullptr};
  int srcStride[4] = {image.bytesPerRow(0), image.bytesPerRow(1), image.bytesPerRow(2), 0};
  if (direct) {
    libyuv::ARGBToNV12(src[0], srcStride[0], f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                       c->width, c->height);
  } else {
    sws_scale(sws_.get(), src, srcStride, 0, image.height(), f->data, f->linesize);
  }
  describe(f);
  send(f, sink);
}

void Encoder::addAudio(const float* interleaved, int frames, int channels, int sampleRate,
                       const PacketSink& sink) {
  AVCodecContext* c = context_.get();
  if (frames <= 0) return;
  if (!swr_ || swrSourceRate_ != sampleRate || swrSourceChannels_ != channels) {
    AVChannelLayout in;
    av_channel_layout_default(&in, channels);
    SwrContext* swr = nullptr;
    int err = swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &in,
                                  AV_SAMPLE_FMT_FLT, sampleRate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (err < 0 || swr_init(swr) < 0) {
      swr_free(&swr);
      throw PlatformError::media(PlatformError::kCodeUnsupported, "cannot convert sound");
    }
    swr_.reset(swr);
    swrSourceRate_ = sampleRate;
    swrSourceChannels_ = channels;
  }
  int outFrames = swr_get_out_samples(swr_.get(), frames);
  FramePtr converted(av_frame_alloc());
  converted->format = c->sample_fmt;
  converted->nb_samples = std::max(outFrames, 1);
  av_channel_layout_copy(&converted->ch_layout, &c->ch_layout);
  if (int err = av_frame_get_buffer(converted.get(), 0); err < 0) {
    throw PlatformError::ffmpeg(err, "frame");
  }
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(interleaved)};
  int got = swr_convert(swr_.get(), converted->data, converted->nb_samples, in, frames);
  if (got < 0) throw PlatformError::ffmpeg(got, "cannot convert sound");
  if (got > 0) av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted->data), got);
  encodeAudioFrames(false, sink);
}

int64_t Encoder::audioSamplesQueued() const { return fifo_ ? av_audio_fifo_size(fifo_) : 0; }

void Encoder::encodeAudioFrames(bool final, const PacketSink& sink) {
  AVCodecContext* c = context_.get();
  const int frameSize = c->frame_size > 0 ? c->frame_size : 1024;
  while (av_audio_fifo_size(fifo_) >= frameSize || (final && av_audio_fifo_size(fifo_) > 0)) {
    int n = std::min(frameSize, av_audio_fifo_size(fifo_));
    AVFrame* f = frame_.get();
    av_frame_unref(f);
    f->format = c->sample_fmt;
    f->nb_samples = n;
    av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
    f->sample_rate = c->sample_rate;
    if (int err = av_frame_get_buffer(f, 0); err < 0) throw PlatformError::ffmpeg(err, "frame");
    av_audio_fifo_read(fifo_, reinterpret_cast<void**>(f->data), n);
    f->pts = audioNextPts_;
    audioNextPts_ += n;
    send(f, sink);
  }
}

void Encoder::flush(const PacketSink& sink) {
  if (fifo_) encodeAudioFrames(true, sink);
  send(nullptr, sink);
}

}  // namespace platform::media::detail
