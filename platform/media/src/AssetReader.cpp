#include "platform/media/AssetReader.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "AudioResampler.h"
#include "AxisTurn.h"
#include "LibAv.h"
#include "RangeConversion.h"
#include "platform/media/RowWorkers.h"

namespace platform::media {

using detail::toMediaTime;

namespace {
// How far before the start of a time range the decoding of sound begins.
constexpr MediaTime kAudioPreRoll(1, 5);
}  // namespace

struct AssetReader::Pass {
  detail::OpenInput input;
  AVStream* stream = nullptr;
  detail::PacketPtr packet{av_packet_alloc()};
  // Passthrough: the stream's next packet, read one ahead for the duration of the current one.
  detail::PacketPtr ahead{av_packet_alloc()};
  bool hasAhead = false;
  bool aheadEnded = false;
  detail::FramePtr frame{av_frame_alloc()};
  detail::CodecContextPtr decoder;
  bool demuxEnded = false;
  bool decoderDrained = false;
  // Video.
  detail::SwsPtr scaler;
  int scalerWidth = 0, scalerHeight = 0, scalerFormat = -1, scalerRange = -1;
  std::shared_ptr<PixelBufferPool> pool;
  // Upright output: pictures are decoded into `pool` at the stored size, then turned into
  // `uprightPool`.
  detail::AxisTurn turn;
  std::shared_ptr<PixelBufferPool> uprightPool;
  int decodeWidth = 0, decodeHeight = 0;
  std::unique_ptr<RowWorkers> rowWorkers;
  // Audio.
  detail::SwrPtr resampler;
  int outRate = 0;
  int outChannels = 1;
  bool nonFiniteAsSilence = false;
  int64_t samplesOut = 0;  // frames delivered, for the timestamps
  bool resamplerFlushed = false;
  // Audio with a time range: every frame carries its own time, and the frames outside the
  // range are cut off (a seek lands on an earlier packet, and the decoder's delay moves it).
  bool timedAudio = false;
  bool timedOriginKnown = false;
  int64_t timedNext = 0;  // the output-rate frame position of the next converted frame
  int64_t timedStart = 0;
  int64_t timedEnd = INT64_MAX;
  // Time range (on the track's timeline for decoded outputs, media timeline for passthrough).
  MediaTime rangeStart = MediaTime::negativeInfinity();
  MediaTime rangeEnd = MediaTime::positiveInfinity();
  std::shared_ptr<const FormatDescription> format;
  int64_t sizeAtOpen = -1;

  void startTimedAudio();
  void placeTimedAudio(const MediaTime& firstFrameTime);
  std::optional<SampleBuffer> cutTimedAudio(std::vector<float> samples);
  void finishTimedAudio();
};

// The range in frames of the output rate; nothing before the track's start at 0.
void AssetReader::Pass::startTimedAudio() {
  timedAudio = true;
  auto toFrames = [this](const MediaTime& t, int64_t otherwise) {
    if (!t.isNumeric()) return otherwise;
    const double frames = std::round(t.seconds() * outRate);
    if (!(frames > -9.2e18 && frames < 9.2e18)) return otherwise;
    return static_cast<int64_t>(frames);
  };
  timedStart = std::max<int64_t>(0, toFrames(rangeStart, 0));
  timedEnd = toFrames(rangeEnd, INT64_MAX);
}

// The first converted frame lies at the time of the first decoded one (the resampler makes up
// for its own delay); the frames after it follow without gaps.
void AssetReader::Pass::placeTimedAudio(const MediaTime& firstFrameTime) {
  timedOriginKnown = true;
  timedNext = 0;
  if (firstFrameTime.isNumeric()) {
    const double frames = std::round(firstFrameTime.seconds() * outRate);
    if (frames > -9.2e18 && frames < 9.2e18) timedNext = static_cast<int64_t>(frames);
  }
}

// The part of the converted frames that lies inside the range, or nothing.
std::optional<SampleBuffer> AssetReader::Pass::cutTimedAudio(std::vector<float> samples) {
  const int64_t frames = static_cast<int64_t>(samples.size()) / outChannels;
  const int64_t at = timedNext;
  timedNext += frames;
  const int64_t from = std::clamp<int64_t>(timedStart - at, 0, frames);
  const int64_t to = timedEnd - at < frames ? std::max<int64_t>(timedEnd - at, from) : frames;
  if (to <= from) return std::nullopt;
  samples.erase(samples.begin() + static_cast<ptrdiff_t>(to * outChannels), samples.end());
  samples.erase(samples.begin(), samples.begin() + static_cast<ptrdiff_t>(from * outChannels));
  return SampleBuffer::audio(std::move(samples), outChannels, outRate,
                             MediaTime(at + from, outRate));
}

void AssetReader::Pass::finishTimedAudio() {
  demuxEnded = true;
  decoderDrained = true;
  resamplerFlushed = true;
}

AssetReader::AssetReader(std::shared_ptr<Asset> asset) : asset_(std::move(asset)) {
  if (!asset_) {
    throw PlatformError::media(PlatformError::kCodeInvalidArgument,
                               "an asset reader needs an asset");
  }
  if (auto error = asset_->loadError()) throw *error;
}

AssetReader::~AssetReader() { cancelReading(); }

void AssetReader::setTimeRange(MediaTimeRange range) { timeRange_ = range; }

void AssetReader::addOutput(const AssetTrack& track, OutputSettings settings) {
  if (track_) {
    throw PlatformError::media(PlatformError::kCodeUnsupported, "an asset reader reads one output");
  }
  if (std::holds_alternative<VideoDecodeOutput>(settings)) {
    const auto& v = std::get<VideoDecodeOutput>(settings);
    if (track.mediaType != MediaType::video) {
      throw PlatformError::media(PlatformError::kCodeInvalidArgument, "not a video track");
    }
    if (v.width <= 0 || v.height <= 0 || v.width > 16384 || v.height > 16384 ||
        (v.pixelFormat != PixelFormat::bgra32 && (v.width % 2 || v.height % 2)) ||
        (v.appliesPreferredTransform && v.pixelFormat == PixelFormat::bgra32)) {
      throw PlatformError::media(
          PlatformError::kCodeInvalidArgument,
          "unsupported frame size " + std::to_string(v.width) + "x" + std::to_string(v.height));
    }
  }
  if (std::holds_alternative<AudioDecodeOutput>(settings)) {
    const auto& a = std::get<AudioDecodeOutput>(settings);
    if (track.mediaType != MediaType::audio) {
      throw PlatformError::media(PlatformError::kCodeInvalidArgument, "not an audio track");
    }
    if (!(a.sampleRate >= 0) || a.sampleRate > 768000 || a.channelCount <= 0 ||
        a.channelCount > 64) {
      throw PlatformError::media(PlatformError::kCodeInvalidArgument, "unsupported audio output");
    }
  }
  track_ = track;
  settings_ = settings;
}

ReaderStatus AssetReader::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<PlatformError> AssetReader::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void AssetReader::fail(const PlatformError& error) {
  std::lock_guard lock(mutex_);
  if (status_ == ReaderStatus::failed || status_ == ReaderStatus::cancelled) return;
  status_ = ReaderStatus::failed;
  error_ = error;
}

void AssetReader::cancelReading() {
  cancelled_ = true;
  {
    std::lock_guard lock(mutex_);
    if (status_ == ReaderStatus::reading || status_ == ReaderStatus::unknown) {
      status_ = ReaderStatus::cancelled;
    }
  }
  // The pass object lives until destruction; its IO may be blocked in a request.
  if (pass_ && pass_->input.io) pass_->input.io->cancel();
}

bool AssetReader::startReading() {
  {
    std::lock_guard lock(mutex_);
    if (status_ != ReaderStatus::unknown) return false;
  }
  if (!track_) {
    fail(PlatformError::media(PlatformError::kCodeState, "the asset reader has no output"));
    return false;
  }
  const bool passthrough = std::holds_alternative<PassthroughOutput>(settings_);
  try {
    auto pass = std::make_unique<Pass>();
    if (!pass->packet || !pass->frame) throw std::bad_alloc();
    const bool ignoreEditList =
        passthrough && !std::get_if<PassthroughOutput>(&settings_)->onTrackTimeline;
    std::unique_ptr<detail::OpenInput> loaded;
    if (!ignoreEditList) loaded = asset_->takeLoadedInput();
    if (loaded) {
      pass->input = std::move(*loaded);
      pass->input.format->interrupt_callback.opaque = &cancelled_;
    } else {
      pass->input = detail::openInput(*asset_, ignoreEditList, &cancelled_, false);
    }
    AVFormatContext* fc = pass->input.format.get();
    if (track_->streamIndex < 0 || static_cast<unsigned>(track_->streamIndex) >= fc->nb_streams) {
      throw PlatformError::media(PlatformError::kCodeState, "the track is gone from the asset");
    }
    pass->stream = fc->streams[track_->streamIndex];
    if (fc->pb) pass->sizeAtOpen = avio_size(fc->pb);
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
      if (static_cast<int>(i) != track_->streamIndex) fc->streams[i]->discard = AVDISCARD_ALL;
    }
    pass->format = std::make_shared<FormatDescription>(*pass->stream->codecpar, track_->mediaType);

    if (!passthrough) {
      const AVCodec* codec = avcodec_find_decoder(pass->stream->codecpar->codec_id);
      if (!codec) {
        throw PlatformError::media(PlatformError::kCodeUnsupported,
                                   "no decoder for " + pass->format->codecName());
      }
      pass->decoder.reset(avcodec_alloc_context3(codec));
      if (!pass->decoder) throw std::bad_alloc();
      avcodec_parameters_to_context(pass->decoder.get(), pass->stream->codecpar);
      pass->decoder->pkt_timebase = pass->stream->time_base;
      pass->decoder->thread_count = 0;
      if (int err = avcodec_open2(pass->decoder.get(), codec, nullptr); err < 0) {
        throw PlatformError::ffmpeg(err,
                                    "cannot open the " + pass->format->codecName() + " decoder");
      }
    }
    if (auto* v = std::get_if<VideoDecodeOutput>(&settings_)) {
      pass->decodeWidth = v->width;
      pass->decodeHeight = v->height;
      if (v->appliesPreferredTransform) pass->turn = detail::axisTurn(track_->preferredTransform);
      if (!pass->turn.isIdentity()) {
        if (pass->turn.swapsSides()) std::swap(pass->decodeWidth, pass->decodeHeight);
        pass->uprightPool = PixelBufferPool::make(v->pixelFormat, v->width, v->height);
      }
      pass->pool = PixelBufferPool::make(v->pixelFormat, pass->decodeWidth, pass->decodeHeight);
      // Frames before the start of the track's timeline lie outside every edit.
      pass->rangeStart = MediaTime::zero();
    }
    if (auto* a = std::get_if<AudioDecodeOutput>(&settings_)) {
      pass->outRate = a->sampleRate > 0 ? static_cast<int>(std::lround(a->sampleRate))
                                        : pass->stream->codecpar->sample_rate;
      if (pass->outRate <= 0) {
        throw PlatformError::media(PlatformError::kCodeUnsupported, "the audio has no rate");
      }
      pass->outChannels = a->channelCount;
      pass->nonFiniteAsSilence = a->nonFiniteAsSilence;
    }
    if (timeRange_) {
      pass->rangeStart = std::max(pass->rangeStart, timeRange_->start);
      pass->rangeEnd = timeRange_->end();
      MediaTime seekTo = timeRange_->start;
      if (std::holds_alternative<AudioDecodeOutput>(settings_)) {
        pass->startTimedAudio();
        // Decoders of coded sound (AAC, MP3) need the packets before a frame to restore it;
        // what they give before the start is cut off anyway.
        seekTo = seekTo - kAudioPreRoll;
      }
      if (seekTo > MediaTime::zero()) {
        int64_t ts = detail::toStreamTime(seekTo, pass->stream->time_base);
        if (pass->stream->start_time != AV_NOPTS_VALUE && !passthrough) {
          ts = std::max(ts, pass->stream->start_time);
        }
        av_seek_frame(fc, pass->stream->index, ts, AVSEEK_FLAG_BACKWARD);
      }
    }
    pass_ = std::move(pass);
  } catch (const PlatformError& error) {
    fail(error);
    return false;
  } catch (const std::bad_alloc&) {
    fail(PlatformError::media(PlatformError::kCodeState, "out of memory"));
    return false;
  }
  std::lock_guard lock(mutex_);
  if (status_ != ReaderStatus::unknown) return false;  // cancelled meanwhile
  status_ = ReaderStatus::reading;
  return true;
}

namespace {

// Whether any of the samples is not a finite number (all exponent bits set): one pass without
// branches, which the compiler turns into vector instructions.
template <class Sample, class Bits>
bool anyNonFinite(const Sample* samples, size_t count, Bits exponent) {
  Bits found = 0;
  for (size_t i = 0; i < count; ++i) {
    Bits bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    found |= static_cast<Bits>((bits & exponent) == exponent);
  }
  return found != 0;
}

template <class Sample>
void silenceIn(Sample* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!std::isfinite(samples[i])) samples[i] = 0;
  }
}

// Sets every sample of a decoded float frame that is not a finite number to 0, copying the
// frame first when its buffers are shared. Frames of integer samples hold none.
void silenceNonFinite(AVFrame& frame) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool isFloat = format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP;
  if (!isFloat && format != AV_SAMPLE_FMT_DBL && format != AV_SAMPLE_FMT_DBLP) return;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int channels = frame.ch_layout.nb_channels;
  const int planes = planar ? channels : 1;
  const size_t count = static_cast<size_t>(frame.nb_samples) * (planar ? 1 : channels);
  bool found = false;
  for (int plane = 0; plane < planes && !found; ++plane) {
    const uint8_t* data = frame.extended_data[plane];
    found = isFloat ? anyNonFinite(reinterpret_cast<const float*>(data), count, 0x7f800000u)
                    : anyNonFinite(reinterpret_cast<const double*>(data), count,
                                   uint64_t{0x7ff0000000000000u});
  }
  if (!found) return;
  if (av_frame_make_writable(&frame) < 0) throw std::bad_alloc();
  for (int plane = 0; plane < planes; ++plane) {
    uint8_t* data = frame.extended_data[plane];
    if (isFloat) {
      silenceIn(reinterpret_cast<float*>(data), count);
    } else {
      silenceIn(reinterpret_cast<double*>(data), count);
    }
  }
}

// Reads the next packet of the pass's stream into `packet`. False at the end; throws on failure.
// `sizeAtOpen` is the file's length when the pass began: a file that has shrunk since then ends
// early, and that end is a failure, not the end of the movie.
bool readPacket(AVFormatContext* fc, int streamIndex, AVPacket* packet,
                const detail::OpenInput& input, const std::string& url, int64_t sizeAtOpen) {
  for (;;) {
    int err = av_read_frame(fc, packet);
    if (err == AVERROR_EOF) {
      if (fc->pb && fc->pb->error < 0 && fc->pb->error != AVERROR_EOF) err = fc->pb->error;
      if (err == AVERROR_EOF && sizeAtOpen > 0 && fc->pb) {
        int64_t now = avio_size(fc->pb);
        if (now >= 0 && now < sizeAtOpen) {
          throw PlatformError("posix", EIO,
                              url + ": the file shrank from " + std::to_string(sizeAtOpen) +
                                  " to " + std::to_string(now) + " bytes while it was read");
        }
      }
      if (err == AVERROR_EOF) return false;
    }
    if (err < 0) {
      if (auto ioError = input.ioError()) throw *ioError;
      throw PlatformError::ffmpeg(err, "cannot read " + url);
    }
    if (packet->stream_index == streamIndex) return true;
    av_packet_unref(packet);
  }
}

// Gives `packet` its duration as the file stores it: the distance to the next packet's decode
// time (MP4 keeps nothing else), and for a video track's last packet the distance to the
// track's end. The demuxer guesses one nominal frame wherever samples carry composition
// offsets, so a display recording's frames, which come as the screen changed, and its last
// picture, which may stand for seconds, would lose their lengths.
void storedDuration(AVPacket& packet, const AVPacket* next, const AVStream& stream) {
  if (packet.dts == AV_NOPTS_VALUE) return;
  if (next) {
    if (next->dts != AV_NOPTS_VALUE && next->dts > packet.dts) {
      packet.duration = next->dts - packet.dts;
    }
    return;
  }
  // As the demuxer itself ends a track's last sample where it has no composition offsets.
  if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream.duration != AV_NOPTS_VALUE &&
      stream.duration > packet.dts) {
    packet.duration = stream.duration - packet.dts;
  }
}

// Cuts a packet of uncompressed sound to its whole frames (a file cut off by a crash ends in the
// middle of one, and the PCM decoder refuses a packet shorter than a frame). False when no whole
// frame is left. Packets of other codings stay as they are.
bool wholePcmFrames(AVPacket* packet, const AVCodecParameters& parameters) {
  const bool pcm = parameters.codec_id >= AV_CODEC_ID_FIRST_AUDIO &&
                   parameters.codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
  const int bits = pcm ? av_get_bits_per_sample(parameters.codec_id) : 0;
  const int frameBytes = bits > 0 && bits % 8 == 0 && parameters.ch_layout.nb_channels > 0
                             ? bits / 8 * parameters.ch_layout.nb_channels
                             : 0;
  if (frameBytes <= 0 || packet->size % frameBytes == 0) return true;
  packet->size -= packet->size % frameBytes;
  return packet->size > 0;
}

AVPixelFormat avPixelFormat(PixelFormat f) {
  switch (f) {
    case PixelFormat::yuv420BiPlanarFullRange:
    case PixelFormat::yuv420BiPlanarVideoRange:
      return AV_PIX_FMT_NV12;
    case PixelFormat::bgra32:
      return AV_PIX_FMT_BGRA;
    case PixelFormat::yuv420PlanarFullRange:
      return AV_PIX_FMT_YUV420P;
    case PixelFormat::unknown:
      break;
  }
  return AV_PIX_FMT_NONE;
}

bool isFullRange(const AVFrame* frame) {
  if (frame->color_range == AVCOL_RANGE_JPEG) return true;
  switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
      return true;
    default:
      return false;
  }
}

// The scaler's pixel format for a decoder's, with the deprecated full-range aliases replaced.
AVPixelFormat plainFormat(int format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      return AV_PIX_FMT_YUV440P;
    default:
      return static_cast<AVPixelFormat>(format);
  }
}

}  // namespace

// The decoded picture turned upright, when the pass turns pictures.
std::shared_ptr<PixelBuffer> AssetReader::upright(Pass& p, std::shared_ptr<PixelBuffer> image) {
  if (!p.uprightPool) return image;
  std::shared_ptr<PixelBuffer> turned = p.uprightPool->createPixelBuffer();
  for (int plane = 0; plane < image->planeCount(); ++plane) {
    detail::turnPlane(image->baseAddress(plane), image->bytesPerRow(plane),
                      image->planeWidth(plane), image->planeHeight(plane),
                      image->bytesPerSample(plane), turned->baseAddress(plane),
                      turned->bytesPerRow(plane), p.turn);
  }
  return turned;
}

std::optional<SampleBuffer> AssetReader::copyNextSampleBuffer() {
  if (status() != ReaderStatus::reading || !pass_) return std::nullopt;
  Pass& p = *pass_;
  AVFormatContext* fc = p.input.format.get();
  const AVRational tb = p.stream->time_base;
  try {
    if (std::holds_alternative<PassthroughOutput>(settings_)) {
      for (;;) {
        if (p.hasAhead) {
          av_packet_move_ref(p.packet.get(), p.ahead.get());
          p.hasAhead = false;
        } else if (p.aheadEnded || !readPacket(fc, p.stream->index, p.packet.get(), p.input,
                                               asset_->url(), p.sizeAtOpen)) {
          break;
        }
        if (!p.aheadEnded) {
          p.hasAhead =
              readPacket(fc, p.stream->index, p.ahead.get(), p.input, asset_->url(), p.sizeAtOpen);
          p.aheadEnded = !p.hasAhead;
        }
        storedDuration(*p.packet, p.hasAhead ? p.ahead.get() : nullptr, *p.stream);
        MediaTime pts = toMediaTime(p.packet->pts, tb);
        MediaTime dts = toMediaTime(p.packet->dts, tb);
        MediaTime dur = toMediaTime(p.packet->duration, tb);
        MediaTime t = pts.isValid() ? pts : dts;
        MediaTime end = dur.isNumeric() ? t + dur : t;
        if (t.isValid() && (t >= p.rangeEnd || (end <= p.rangeStart && t < p.rangeStart))) {
          av_packet_unref(p.packet.get());
          continue;
        }
        AVPacket* owned = av_packet_alloc();
        if (!owned) throw std::bad_alloc();
        av_packet_move_ref(owned, p.packet.get());
        bool sync = owned->flags & AV_PKT_FLAG_KEY;
        return SampleBuffer::compressed(owned, p.format, pts, dts, dur, sync);
      }
      std::lock_guard lock(mutex_);
      if (status_ == ReaderStatus::reading) status_ = ReaderStatus::completed;
      return std::nullopt;
    }

    const bool video = std::holds_alternative<VideoDecodeOutput>(settings_);
    for (;;) {
      if (cancelled_) return std::nullopt;
      int err =
          p.decoderDrained ? AVERROR_EOF : avcodec_receive_frame(p.decoder.get(), p.frame.get());
      if (err == 0) {
        AVFrame* f = p.frame.get();
        int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        MediaTime pts = toMediaTime(ts, tb);
        MediaTime dur = toMediaTime(f->pkt_duration > 0 ? f->pkt_duration : 0, tb);
        if (video) {
          MediaTime end = dur.isNumeric() && dur > MediaTime::zero() ? pts + dur : pts;
          if (pts.isValid() && pts >= p.rangeEnd) {
            // Decoded frames come in presentation order: nothing later is wanted.
            p.decoderDrained = true;
            p.demuxEnded = true;
            av_frame_unref(f);
            continue;
          }
          if (pts.isValid() && (pts < p.rangeStart && !(end > p.rangeStart))) {
            av_frame_unref(f);
            continue;
          }
          const auto& out = std::get<VideoDecodeOutput>(settings_);
          const bool full = isFullRange(f);
          if (out.pixelFormat == PixelFormat::yuv420BiPlanarFullRange &&
              f->width == p.decodeWidth && f->height == p.decodeHeight &&
              (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P)) {
            // Same size, 8-bit 4:2:0: only the range and the chroma layout change.
            std::shared_ptr<PixelBuffer> image = p.pool->createPixelBuffer();
            const uint8_t* const planes[3] = {f->data[0], f->data[1], f->data[2]};
            const int strides[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
            if (!p.rowWorkers) {
              int helpers = std::clamp<int>(std::thread::hardware_concurrency() / 4, 0, 3);
              p.rowWorkers = std::make_unique<RowWorkers>(helpers);
            }
            p.rowWorkers->run(p.decodeHeight, [&](int begin, int end) {
              detail::planar420ToFullRangeBiPlanar(
                  planes, strides, image->baseAddress(0), image->bytesPerRow(0),
                  image->baseAddress(1), image->bytesPerRow(1), p.decodeWidth, begin, end, !full);
            });
            av_frame_unref(f);
            return SampleBuffer::image(upright(p, std::move(image)), pts, dur);
          }
          if (!p.scaler || p.scalerWidth != f->width || p.scalerHeight != f->height ||
              p.scalerFormat != f->format || p.scalerRange != int(full)) {
            SwsContext* sws = sws_alloc_context();
            if (!sws) throw std::bad_alloc();
            p.scaler.reset(sws);
            av_opt_set_int(sws, "srcw", f->width, 0);
            av_opt_set_int(sws, "srch", f->height, 0);
            av_opt_set_int(sws, "src_format", plainFormat(f->format), 0);
            av_opt_set_int(sws, "dstw", p.decodeWidth, 0);
            av_opt_set_int(sws, "dsth", p.decodeHeight, 0);
            av_opt_set_int(sws, "dst_format", avPixelFormat(out.pixelFormat), 0);
            av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0);
            av_opt_set_int(sws, "src_range", full ? 1 : 0, 0);
            av_opt_set_int(sws, "dst_range",
                           out.pixelFormat == PixelFormat::yuv420BiPlanarVideoRange ? 0 : 1, 0);
            av_opt_set_int(sws, "threads",
                           std::clamp<int>(std::thread::hardware_concurrency() / 2, 1, 8), 0);
            if (int e = sws_init_context(sws, nullptr, nullptr); e < 0) {
              p.scaler.reset();
              throw PlatformError::ffmpeg(e, "cannot scale the video");
            }
            p.scalerWidth = f->width;
            p.scalerHeight = f->height;
            p.scalerFormat = f->format;
            p.scalerRange = full;
          }
          std::shared_ptr<PixelBuffer> image = p.pool->createPixelBuffer();
          detail::FramePtr dst(av_frame_alloc());
          if (!dst) throw std::bad_alloc();
          dst->width = p.decodeWidth;
          dst->height = p.decodeHeight;
          dst->format = avPixelFormat(out.pixelFormat);
          for (int i = 0; i < image->planeCount(); ++i) {
            dst->data[i] = image->baseAddress(i);
            dst->linesize[i] = image->bytesPerRow(i);
          }
          // A reference that frees nothing marks the memory as provided, so that the scaler
          // writes into it instead of allocating.
          dst->buf[0] = av_buffer_create(
              image->baseAddress(0), image->bytesPerRow(0), [](void*, uint8_t*) {}, nullptr, 0);
          if (!dst->buf[0]) throw std::bad_alloc();
          int e = sws_scale_frame(p.scaler.get(), dst.get(), f);
          av_frame_unref(f);
          if (e < 0) throw PlatformError::ffmpeg(e, "cannot scale the video");
          return SampleBuffer::image(upright(p, std::move(image)), pts, dur);
        }

        // Audio.
        if (p.nonFiniteAsSilence) silenceNonFinite(*f);
        if (!p.resampler) p.resampler = detail::makeAudioResampler(*f, p.outChannels, p.outRate);
        int capacity = swr_get_out_samples(p.resampler.get(), f->nb_samples);
        std::vector<float> samples(static_cast<size_t>(std::max(capacity, 0)) * p.outChannels);
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(samples.data())};
        int n = swr_convert(p.resampler.get(), outPlanes, capacity,
                            const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        av_frame_unref(f);
        if (n < 0) throw PlatformError::ffmpeg(n, "cannot convert the audio");
        // The first frame given to the resampler places the pass, also when it holds that
        // frame's sound back for the next call.
        if (p.timedAudio && !p.timedOriginKnown) p.placeTimedAudio(pts);
        if (n == 0) continue;
        samples.resize(static_cast<size_t>(n) * p.outChannels);
        if (p.timedAudio) {
          if (auto buffer = p.cutTimedAudio(std::move(samples))) return buffer;
          if (p.timedNext >= p.timedEnd) p.finishTimedAudio();
          continue;
        }
        MediaTime at(p.samplesOut, p.outRate);
        p.samplesOut += n;
        return SampleBuffer::audio(std::move(samples), p.outChannels, p.outRate, at);
      }
      if (err == AVERROR(EAGAIN)) {
        if (p.demuxEnded) {
          avcodec_send_packet(p.decoder.get(), nullptr);
          continue;
        }
        if (!readPacket(fc, p.stream->index, p.packet.get(), p.input, asset_->url(),
                        p.sizeAtOpen)) {
          p.demuxEnded = true;
          avcodec_send_packet(p.decoder.get(), nullptr);
          continue;
        }
        if (!video && !wholePcmFrames(p.packet.get(), *p.stream->codecpar)) {
          av_packet_unref(p.packet.get());
          continue;
        }
        int e = avcodec_send_packet(p.decoder.get(), p.packet.get());
        av_packet_unref(p.packet.get());
        if (e < 0 && e != AVERROR(EAGAIN) && e != AVERROR_INVALIDDATA) {
          throw PlatformError::ffmpeg(e, "cannot decode " + asset_->url());
        }
        continue;
      }
      if (err == AVERROR_EOF) {
        p.decoderDrained = true;
        if (!video && p.resampler && !p.resamplerFlushed) {
          int capacity = swr_get_out_samples(p.resampler.get(), 0);
          if (capacity > 0) {
            std::vector<float> samples(static_cast<size_t>(capacity) * p.outChannels);
            uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(samples.data())};
            int n = swr_convert(p.resampler.get(), outPlanes, capacity, nullptr, 0);
            if (n > 0 && p.timedAudio) {
              samples.resize(static_cast<size_t>(n) * p.outChannels);
              if (auto buffer = p.cutTimedAudio(std::move(samples))) return buffer;
            } else if (n > 0) {
              samples.resize(static_cast<size_t>(n) * p.outChannels);
              MediaTime at(p.samplesOut, p.outRate);
              p.samplesOut += n;
              return SampleBuffer::audio(std::move(samples), p.outChannels, p.outRate, at);
            }
          }
          p.resamplerFlushed = true;
        }
        std::lock_guard lock(mutex_);
        if (status_ == ReaderStatus::reading) status_ = ReaderStatus::completed;
        return std::nullopt;
      }
      throw PlatformError::ffmpeg(err, "cannot decode " + asset_->url());
    }
  } catch (const PlatformError& error) {
    if (cancelled_) return std::nullopt;
    fail(error);
  } catch (const std::bad_alloc&) {
    fail(PlatformError::media(PlatformError::kCodeState, "out of memory"));
  }
  return std::nullopt;
}

}  // namespace platform::media
