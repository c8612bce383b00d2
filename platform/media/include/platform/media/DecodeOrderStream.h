// DecodeOrderStream: the compressed samples of one video track in decode order from a sync
// sample on, on media times (edit lists not applied): one demuxer positioned there and read on.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "platform/media/Asset.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/VideoSampleTable.h"

namespace platform::media {

// One thread at a time.
//
//   auto stream = DecodeOrderStream::open(asset, track.streamIndex, table.samples()[k]);
//   for (; stream->current(); stream->step()) session->decode(*stream->current());
class DecodeOrderStream {
 public:
  // A stream standing on `start` (a sample of the track's table). The demuxer seeks to it; when
  // the seek lands after it, the track is read from its beginning instead. Throws PlatformError
  // when the asset cannot be read or the sample is not found.
  static std::unique_ptr<DecodeOrderStream> open(std::shared_ptr<Asset> asset, int streamIndex,
                                                 const VideoSample& start);
  ~DecodeOrderStream();
  DecodeOrderStream(const DecodeOrderStream&) = delete;
  DecodeOrderStream& operator=(const DecodeOrderStream&) = delete;

  // The sample the stream stands on (the next one to feed); none past the end of the track.
  const std::optional<SampleBuffer>& current() const { return current_; }
  // Its presentation time (invalid past the end).
  MediaTime presentationTimeStamp() const {
    return current_ ? current_->presentationTimeStamp() : MediaTime::invalid();
  }
  // Moves to the next sample in decode order. False at the end of the track or when the read
  // fails (error() then says why); the stream then stands on nothing.
  bool step();
  std::optional<PlatformError> error() const { return error_; }
  const std::shared_ptr<const FormatDescription>& formatDescription() const { return format_; }

 private:
  struct Input;
  DecodeOrderStream(std::shared_ptr<Asset> asset, int streamIndex);
  // Reads the next packet of the track into current_; false at the end.
  bool readNext();
  void openInput();

  const std::shared_ptr<Asset> asset_;
  const int streamIndex_;
  std::unique_ptr<Input> input_;
  std::shared_ptr<const FormatDescription> format_;
  std::optional<SampleBuffer> current_;
  std::optional<PlatformError> error_;
};

}  // namespace platform::media
