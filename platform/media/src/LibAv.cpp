/*
 * Wraps the libavformat calls that open an asset for demuxing, and converts between stream
 * timestamps and MediaTime. openInput calls openInputUnprobed, which attaches a custom reader,
 * either ResourceIO or FileIO, to a new format context, and then probes the streams if asked to or
 * if the headers left gaps. Failures of FFmpeg calls are thrown as PlatformError, with an error
 * held by the input itself taking precedence over FFmpeg's code.
 */
#include "LibAv.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <limits>
#include <mutex>

namespace platform::media::detail {

std::string avErrorText(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  return text;
}

void quietLibAvInformation() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The log level is global to the process, so it is only ever lowered here; a host that already
    // chose a quieter level keeps it.
    if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);
  });
}

AVIOContext* makeReadContext(int bufferSize, void* opaque, int (*read)(void*, uint8_t*, int),
                             int64_t (*seek)(void*, int64_t, int)) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(bufferSize)));
  if (!buffer) throw PlatformError::media(PlatformError::kCodeState, "out of memory");
  // The 0 makes the context read-only, which is why there is no write callback. Once this succeeds
  // the buffer belongs to the context.
  AVIOContext* context = avio_alloc_context(buffer, bufferSize, 0, opaque, read, nullptr, seek);
  if (!context) {
    av_free(buffer);
    throw PlatformError::media(PlatformError::kCodeState, "out of memory");
  }
  context->seekable = AVIO_SEEKABLE_NORMAL;
  return context;
}

void freeReadContext(AVIOContext*& context) {
  if (!context) return;
  // FFmpeg may have replaced the buffer since it was allocated, so the context's current one is
  // freed. avio_context_free does not free it, so it has to go first.
  av_freep(&context->buffer);
  avio_context_free(&context);
}

namespace {
// FFmpeg polls this during blocking work and gives up on a nonzero result. A null flag means the
// open cannot be cancelled.
int interrupted(void* opaque) {
  auto* flag = static_cast<const std::atomic<bool>*>(opaque);
  return flag && flag->load() ? 1 : 0;
}
}  // namespace

namespace {
// Whether the headers described every stream well enough to decode or copy it.
bool codingKnown(const AVFormatContext* fc) {
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    const AVCodecParameters* p = fc->streams[i]->codecpar;
    if (p->codec_id == AV_CODEC_ID_NONE) return false;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && (p->width <= 0 || p->height <= 0)) return false;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO &&
        (p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0)) {
      return false;
    }
  }
  return true;
}
}  // namespace

std::string inputName(const Asset& asset) {
  return asset.usesResourceLoader() ? asset.url() : asset.path();
}

void probeInput(OpenInput& input, const std::string& source) {
  int err = avformat_find_stream_info(input.format.get(), nullptr);
  if (err < 0) {
    // A failed read often reaches this point as a vague FFmpeg code, so the input's own error is
    // thrown when there is one.
    if (auto ioError = input.ioError()) throw *ioError;
    throw PlatformError::ffmpeg(err, "cannot read the streams of " + source);
  }
}

OpenInput openInput(const Asset& asset, bool ignoreEditList, const std::atomic<bool>* cancelled,
                    bool probeStreams) {
  OpenInput input = openInputUnprobed(asset, ignoreEditList, cancelled);
  if (probeStreams || !codingKnown(input.format.get())) probeInput(input, inputName(asset));
  return input;
}

OpenInput openInputUnprobed(const Asset& asset, bool ignoreEditList,
                            const std::atomic<bool>* cancelled) {
  quietLibAvInformation();
  OpenInput input;
  AVFormatContext* fc = avformat_alloc_context();
  if (!fc) throw PlatformError::media(PlatformError::kCodeState, "out of memory");
  fc->interrupt_callback.callback = &interrupted;
  // The context keeps this pointer after the function returns, so the flag must outlive the input.
  // The const_cast only satisfies the C signature; the callback just loads the flag.
  fc->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(cancelled);
  try {
    if (asset.usesResourceLoader()) {
      input.io = std::make_unique<ResourceIO>(asset.resourceLoaderDelegate(),
                                              asset.resourceLoaderQueue(), cancelled);
      fc->pb = input.io->context();
    } else {
      input.file = std::make_unique<FileIO>(asset.path());
      fc->pb = input.file->context();
    }
  } catch (...) {
    // Until the end of this function `fc` is a raw pointer that `input` does not own, so a reader
    // that fails to construct must free it here.
    avformat_free_context(fc);
    throw;
  }
  // Tells libavformat that pb belongs to the caller, so closing the input leaves it to the reader
  // object.
  fc->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* options = nullptr;
  if (ignoreEditList) av_dict_set(&options, "ignore_editlist", "1", 0);
  // A plain file is read from the disk only: a playlist-like file must not make the demuxer
  // fetch from the network.
  if (!asset.usesResourceLoader()) av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The resource loader serves a virtual MP4; the file name's extension is not to be trusted.
  const AVInputFormat* format = asset.usesResourceLoader() ? av_find_input_format("mp4") : nullptr;
  const std::string source = inputName(asset);
  int err = avformat_open_input(&fc, source.c_str(), format, &options);
  // FFmpeg leaves the options it did not use in the dictionary, so it is freed on success as well
  // as on failure.
  av_dict_free(&options);
  if (err < 0) {
    // avformat_open_input frees the context on failure.
    if (auto ioError = input.ioError()) throw *ioError;
    throw PlatformError::ffmpeg(err, "cannot open " + source);
  }
  input.format.reset(fc);
  return input;
}

MediaTime toMediaTime(int64_t timestamp, AVRational timeBase) {
  if (timestamp == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) {
    return MediaTime::invalid();
  }
  // With a numerator of 1 the denominator is already the timescale. Otherwise the numerator moves
  // into the value: timestamp 100 at 1001/30000 becomes 100100/30000, exact and without rounding.
  // The product is formed in 128 bits so that overflow shows up as an infinity and does not wrap.
  if (timeBase.num == 1) return MediaTime(timestamp, timeBase.den);
  __int128 v = static_cast<__int128>(timestamp) * timeBase.num;
  if (v > std::numeric_limits<int64_t>::max()) return MediaTime::positiveInfinity();
  if (v < std::numeric_limits<int64_t>::min()) return MediaTime::negativeInfinity();
  return MediaTime(static_cast<int64_t>(v), timeBase.den);
}

int64_t toStreamTime(const MediaTime& time, AVRational timeBase) {
  if (time.kind() == MediaTime::Kind::positiveInfinity) return std::numeric_limits<int64_t>::max();
  if (time.kind() == MediaTime::Kind::negativeInfinity) return std::numeric_limits<int64_t>::min();
  if (!time.isNumeric() || timeBase.num <= 0 || timeBase.den <= 0) return AV_NOPTS_VALUE;
  // Rounds to the nearest tick, halves away from zero: 3/2 s in a time base of 1/1 gives 2.
  // PASS_MINMAX lets INT64_MIN and INT64_MAX through unscaled, matching what the infinities return
  // above.
  return av_rescale_q_rnd(time.value(), AVRational{1, time.timescale()}, timeBase,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

}  // namespace platform::media::detail
