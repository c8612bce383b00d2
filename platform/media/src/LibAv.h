// RAII holders for libav* objects and the opening of an asset's input, shared by the readers and
// the writer of this library. Internal.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

#include "FileIO.h"
#include "ResourceIO.h"
#include "platform/media/Asset.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PlatformError.h"

namespace platform::media::detail {

struct InputFormatDeleter {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputFormatDeleter {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct CodecParametersDeleter {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};

using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// The row alignment, in bytes, of every picture libswscale writes into: its vector code writes
// each row in whole blocks of up to this many bytes, past the last pixel of a narrow picture
// (a 4-pixel BGRA row of 16 bytes takes 64), so rows padded to it keep those writes inside the
// picture's own memory.
inline constexpr int kScalerRowAlignment = 64;

std::string avErrorText(int averror);

// Keeps FFmpeg's own log to warnings and errors, once for the process: its informational lines
// (an encoder's closing statistics, a demuxer's note on a source it reads through our own I/O)
// are not this program's to print on its standard error. Called wherever FFmpeg is first used.
void quietLibAvInformation();

// A seekable AVIOContext that reads through `read` and `seek` with `opaque`, with a buffer of
// `bufferSize` bytes. Throws PlatformError. freeReadContext frees it with its buffer (null is
// fine).
AVIOContext* makeReadContext(int bufferSize, void* opaque, int (*read)(void*, uint8_t*, int),
                             int64_t (*seek)(void*, int64_t, int));
void freeReadContext(AVIOContext*& context);

// A demuxer open on an asset: on the file (opened as a regular file only), or on the asset's
// resource loader, each through a custom AVIOContext. The format context is closed before its
// IO is freed.
struct OpenInput {
  std::unique_ptr<FileIO> file;    // only for file assets
  std::unique_ptr<ResourceIO> io;  // only for resource-loader assets
  InputFormatPtr format;

  // The IO error behind a failed read, when the resource loader gave one.
  std::optional<PlatformError> ioError() const { return io ? io->lastError() : std::nullopt; }
};

// Opens `asset`. With `ignoreEditList` the mov demuxer keeps samples on their media times.
// `cancelled` (may be null) interrupts blocking reads. With `probeStreams` the stream
// information is read by decoding the start (needed for facts such as estimated durations);
// without it, only when the container's headers leave a stream's coding incomplete.
// Throws PlatformError.
OpenInput openInput(const Asset& asset, bool ignoreEditList, const std::atomic<bool>* cancelled,
                    bool probeStreams = true);
// The same with the headers read only, and the probe that openInput adds. Throw PlatformError.
OpenInput openInputUnprobed(const Asset& asset, bool ignoreEditList,
                            const std::atomic<bool>* cancelled);
void probeInput(OpenInput& input, const std::string& source);
// The name of `asset` in messages of its input.
std::string inputName(const Asset& asset);

// A stream timestamp as a media time: exact when the time base is 1/n.
MediaTime toMediaTime(int64_t timestamp, AVRational timeBase);
// A media time in a stream's time base, rounded to nearest.
int64_t toStreamTime(const MediaTime& time, AVRational timeBase);

}  // namespace platform::media::detail
