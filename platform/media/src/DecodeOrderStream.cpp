/*
 * Walks a video track's compressed samples in decode order, beginning at a given sample. open
 * seeks near that sample and reads forward until both of its times match, falling back to a fresh
 * input read from the start when the seek lands too late. Each later step replaces the current
 * sample with the next one. A false return means either the end of the track or a failed read, and
 * the stored error tells the two apart.
 */
#include "platform/media/DecodeOrderStream.h"

#include "LibAv.h"

namespace platform::media {

struct DecodeOrderStream::Input {
  detail::OpenInput input;
  AVStream* stream = nullptr;
  detail::PacketPtr packet{av_packet_alloc()};
};

DecodeOrderStream::DecodeOrderStream(std::shared_ptr<Asset> asset, int streamIndex)
    : asset_(std::move(asset)), streamIndex_(streamIndex) {}

DecodeOrderStream::~DecodeOrderStream() = default;

// Builds the new input aside and swaps it in at the end, so a throw leaves the earlier one in
// place. open calls it a second time to get back to the start of the track.
void DecodeOrderStream::openInput() {
  if (auto error = asset_->loadError()) throw *error;
  auto in = std::make_unique<Input>();
  if (!in->packet) throw std::bad_alloc();
  in->input = detail::openInput(*asset_, true, nullptr, false);
  AVFormatContext* fc = in->input.format.get();
  if (streamIndex_ < 0 || unsigned(streamIndex_) >= fc->nb_streams ||
      fc->streams[streamIndex_]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    throw PlatformError::media(PlatformError::kCodeInvalidArgument, "not a video track");
  }
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    if (int(i) != streamIndex_) fc->streams[i]->discard = AVDISCARD_ALL;
  }
  in->stream = fc->streams[streamIndex_];
  // Kept when the input is opened again, so samples from before and after share one description.
  if (!format_) {
    format_ = std::make_shared<FormatDescription>(*in->stream->codecpar, MediaType::video);
  }
  input_ = std::move(in);
}

std::unique_ptr<DecodeOrderStream> DecodeOrderStream::open(std::shared_ptr<Asset> asset,
                                                           int streamIndex,
                                                           const VideoSample& start) {
  if (!asset) {
    throw PlatformError::media(PlatformError::kCodeInvalidArgument, "a stream needs an asset");
  }
  std::unique_ptr<DecodeOrderStream> stream(new DecodeOrderStream(std::move(asset), streamIndex));
  stream->openInput();
  const AVRational timeBase = stream->input_->stream->time_base;
  const int64_t target = detail::toStreamTime(start.decodeTime, timeBase);
  // Seeking is by decode time, to the index entry at or before it; a container that cannot
  // seek there (fragments not yet read) is read from its start.
  bool seeked =
      target != AV_NOPTS_VALUE && av_seek_frame(stream->input_->input.format.get(), streamIndex,
                                                target, AVSEEK_FLAG_BACKWARD) >= 0;
  // At most two passes: one from where the seek landed, and one from the start if that missed.
  // Without a successful seek the first pass already began at the start, and there is no second.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool first = true;
    while (stream->readNext()) {
      const SampleBuffer& s = *stream->current_;
      if (s.presentationTimeStamp() == start.presentationTime &&
          s.decodeTimeStamp() == start.decodeTime) {
        return stream;
      }
      // Decode times rise, so the sample cannot come any more. Looking for 5, a seek that lands on
      // 7 leads to the second pass, while reading 4 and then 6 proves the sample absent.
      if (s.decodeTimeStamp() > start.decodeTime) {
        if (first && seeked) break;  // the seek went past the sample: read from the start
        throw PlatformError::media(PlatformError::kCodeState,
                                   "the sample to start at is not in the track");
      }
      first = false;
    }
    // Reading also stops on a failure, which must not be taken for a missing sample or tried
    // again.
    if (auto error = stream->error_) throw *error;
    if (!seeked) break;
    seeked = false;
    stream->current_.reset();
    stream->openInput();
  }
  throw PlatformError::media(PlatformError::kCodeState,
                             "the sample to start at is not in the track");
}

bool DecodeOrderStream::readNext() {
  current_.reset();
  if (!input_) return false;
  AVFormatContext* fc = input_->input.format.get();
  for (;;) {
    AVPacket* p = input_->packet.get();
    const int err = av_read_frame(fc, p);
    if (err == AVERROR_EOF) return false;
    if (err < 0) {
      if (auto ioError = input_->input.ioError()) {
        error_ = *ioError;
      } else {
        error_ = PlatformError::ffmpeg(err, "cannot read the samples of " + asset_->url());
      }
      return false;
    }
    // A packet without a presentation time could neither be matched by open nor be placed in time.
    if (p->stream_index != streamIndex_ || p->pts == AV_NOPTS_VALUE) {
      av_packet_unref(p);
      continue;
    }
    const AVRational tb = input_->stream->time_base;
    const MediaTime pts = detail::toMediaTime(p->pts, tb);
    // Where the container gives no decode time, the presentation time stands in for it.
    const MediaTime dts = detail::toMediaTime(p->dts != AV_NOPTS_VALUE ? p->dts : p->pts, tb);
    const MediaTime duration = detail::toMediaTime(p->duration, tb);
    const bool sync = (p->flags & AV_PKT_FLAG_KEY) != 0;
    AVPacket* owned = av_packet_alloc();
    if (!owned) throw std::bad_alloc();
    av_packet_move_ref(owned, p);
    current_ = SampleBuffer::compressed(owned, format_, pts, dts, duration, sync);
    return true;
  }
}

bool DecodeOrderStream::step() { return readNext(); }

}  // namespace platform::media
