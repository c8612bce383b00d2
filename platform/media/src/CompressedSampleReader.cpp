/*
 * Hands out one video track's samples in decode order, still compressed, for a time range.
 * startReading opens the input, seeks back to a sync sample and moves the status from unknown to
 * reading; next then pulls packets until one decodes at or past the range's end or the file runs
 * out. Status and error are guarded by the mutex, while the cancelled flag is also handed to the
 * input, so that a cancel reaches a read under way.
 */
#include "platform/media/CompressedSampleReader.h"

#include "LibAv.h"
#include "NalDependency.h"

namespace platform::media {

using detail::toMediaTime;

struct CompressedSampleReader::Pass {
  detail::OpenInput input;
  AVStream* stream = nullptr;
  detail::PacketPtr packet{av_packet_alloc()};
  std::shared_ptr<const FormatDescription> format;
  bool seenSync = false;
};

CompressedSampleReader::CompressedSampleReader(std::shared_ptr<Asset> asset, int streamIndex,
                                               MediaTimeRange range)
    : asset_(std::move(asset)), streamIndex_(streamIndex), range_(range) {}

CompressedSampleReader::~CompressedSampleReader() { cancelReading(); }

ReaderStatus CompressedSampleReader::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<PlatformError> CompressedSampleReader::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

// The first ending stands: once the reader has failed or been cancelled, a later error changes
// neither the status nor the stored error.
void CompressedSampleReader::fail(const PlatformError& error) {
  std::lock_guard lock(mutex_);
  if (status_ == ReaderStatus::failed || status_ == ReaderStatus::cancelled) return;
  status_ = ReaderStatus::failed;
  error_ = error;
}

// The flag goes up before the status changes, so next sees it on its following turn. A reader that
// has completed or failed keeps that status.
void CompressedSampleReader::cancelReading() {
  cancelled_ = true;
  {
    std::lock_guard lock(mutex_);
    if (status_ == ReaderStatus::reading || status_ == ReaderStatus::unknown) {
      status_ = ReaderStatus::cancelled;
    }
  }
  if (pass_ && pass_->input.io) pass_->input.io->cancel();
}

bool CompressedSampleReader::startReading() {
  {
    std::lock_guard lock(mutex_);
    if (status_ != ReaderStatus::unknown) return false;
  }
  try {
    if (!asset_) {
      throw PlatformError::media(PlatformError::kCodeInvalidArgument, "a reader needs an asset");
    }
    if (auto error = asset_->loadError()) throw *error;
    auto pass = std::make_unique<Pass>();
    // The packet is allocated in a member initializer, which cannot report failure itself.
    if (!pass->packet) throw std::bad_alloc();
    // Edit lists applied, as for decoded frames: the samples' times are the track's.
    pass->input = detail::openInput(*asset_, false, &cancelled_, false);
    AVFormatContext* fc = pass->input.format.get();
    if (streamIndex_ < 0 || unsigned(streamIndex_) >= fc->nb_streams) {
      throw PlatformError::media(PlatformError::kCodeState, "the track is gone from the asset");
    }
    pass->stream = fc->streams[streamIndex_];
    if (pass->stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
      throw PlatformError::media(PlatformError::kCodeInvalidArgument, "not a video track");
    }
    // The demuxer may skip the other streams' data, but next still checks the index of each
    // packet.
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
      if (int(i) != streamIndex_) fc->streams[i]->discard = AVDISCARD_ALL;
    }
    pass->format = std::make_shared<FormatDescription>(*pass->stream->codecpar, MediaType::video);
    if (range_.start > MediaTime::zero()) {
      const int64_t ts = detail::toStreamTime(range_.start, pass->stream->time_base);
      // Backward: to the sync sample at or before the start.
      av_seek_frame(fc, pass->stream->index, ts, AVSEEK_FLAG_BACKWARD);
    }
    // Set once the whole setup has succeeded, so a failed start leaves no half-made pass for next
    // to use.
    pass_ = std::move(pass);
  } catch (const PlatformError& error) {
    fail(error);
    return false;
  } catch (const std::bad_alloc&) {
    fail(PlatformError::media(PlatformError::kCodeState, "out of memory"));
    return false;
  }
  std::lock_guard lock(mutex_);
  // A cancel may have come while the input was being opened; without this second test, reading
  // would overwrite the cancelled status.
  if (status_ != ReaderStatus::unknown) return false;
  status_ = ReaderStatus::reading;
  return true;
}

std::optional<CompressedSample> CompressedSampleReader::next() {
  if (status() != ReaderStatus::reading || !pass_) return std::nullopt;
  Pass& p = *pass_;
  AVFormatContext* fc = p.input.format.get();
  const AVRational tb = p.stream->time_base;
  const MediaTime end = range_.end();
  try {
    for (;;) {
      if (cancelled_) return std::nullopt;
      const int err = av_read_frame(fc, p.packet.get());
      if (err == AVERROR_EOF) break;
      if (err < 0) {
        if (auto ioError = p.input.ioError()) throw *ioError;
        throw PlatformError::ffmpeg(err, "cannot read " + asset_->url());
      }
      AVPacket* pkt = p.packet.get();
      if (pkt->stream_index != p.stream->index) {
        av_packet_unref(pkt);
        continue;
      }
      const MediaTime pts = toMediaTime(pkt->pts, tb);
      const MediaTime dts = toMediaTime(pkt->dts, tb);
      // Presentation never precedes decoding: from here on nothing presents inside the range.
      if (dts.isNumeric() && dts >= end) {
        av_packet_unref(pkt);
        break;
      }
      const bool sync = pkt->flags & AV_PKT_FLAG_KEY;
      // Samples ahead of the first sync sample lean on pictures that were not read, so they are
      // dropped.
      if (!p.seenSync && !sync) {
        av_packet_unref(pkt);
        continue;
      }
      p.seenSync = true;
      // Skipped rather than ended on, as reordered samples may follow that present earlier. With
      // the end at 10 and presentation times 8, 12, 9 in decode order, 12 is passed over and 9
      // still comes out.
      if (pts.isNumeric() && pts >= end) {
        av_packet_unref(pkt);
        continue;
      }
      CompressedSample sample;
      sample.isNotSync = !sync;
      sample.totalSize = pkt->size;
      if (pkt->flags & AV_PKT_FLAG_DISPOSABLE) {
        sample.isDependedOnByOthers = false;
      } else {
        sample.isDependedOnByOthers =
            detail::isReferencedByNalHeaders(*p.stream->codecpar, pkt->data, pkt->size);
      }
      AVPacket* owned = av_packet_alloc();
      if (!owned) throw std::bad_alloc();
      // Moving hands over the data without a copy and leaves the pass's packet blank for the next
      // read. It also clears pkt's duration, which is why that is read from the new packet below.
      av_packet_move_ref(owned, pkt);
      sample.buffer = SampleBuffer::compressed(owned, p.format, pts, dts,
                                               toMediaTime(owned->duration, tb), sync);
      return sample;
    }
    // A demuxer can report a broken read as a plain end of file; the I/O context still holds the
    // error, so a cut-off file does not pass for a completed one.
    if (fc->pb && fc->pb->error < 0 && fc->pb->error != AVERROR_EOF) {
      if (auto ioError = p.input.ioError()) throw *ioError;
      throw PlatformError::ffmpeg(fc->pb->error, "cannot read " + asset_->url());
    }
    std::lock_guard lock(mutex_);
    if (status_ == ReaderStatus::reading) status_ = ReaderStatus::completed;
  } catch (const PlatformError& error) {
    // A cancel makes the read under way fail, and that is not an error to report.
    if (!cancelled_) fail(error);
  } catch (const std::bad_alloc&) {
    fail(PlatformError::media(PlatformError::kCodeState, "out of memory"));
  }
  return std::nullopt;
}

}  // namespace platform::media
