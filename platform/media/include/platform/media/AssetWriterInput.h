// AssetWriterInput: one track of an asset writer, fed with the pull model: the writer says when
// it is ready for more, a block supplied by the caller appends, and the caller marks the end.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/media/FormatDescription.h"
#include "platform/media/MediaType.h"
#include "platform/media/SampleBuffer.h"

namespace platform::media {

class AssetWriter;

// Passthrough only: samples are written as they come (compressed), with the coding given by
// `sourceFormatHint`. Thread-safe.
class AssetWriterInput {
 public:
  AssetWriterInput(MediaType mediaType, std::shared_ptr<const FormatDescription> sourceFormatHint);
  ~AssetWriterInput();
  AssetWriterInput(const AssetWriterInput&) = delete;
  AssetWriterInput& operator=(const AssetWriterInput&) = delete;

  MediaType mediaType() const noexcept { return mediaType_; }
  const std::shared_ptr<const FormatDescription>& sourceFormatHint() const { return format_; }

  // True while the writer is writing, this input is not finished, and it is not more than a
  // second ahead of the other unfinished inputs (which keeps the interleaving memory bounded).
  bool isReadyForMoreMediaData() const;
  // Calls `block` on a thread of its own named `queueLabel` whenever the input is ready, until
  // the input is marked finished or the writer stops. Once per input.
  void requestMediaDataWhenReady(std::string queueLabel, std::function<void()> block);
  // False when the sample is refused (the writer is not writing, the input is finished, or the
  // muxer failed; the writer's error() then says why).
  bool append(const SampleBuffer& sample);
  void markAsFinished();
  bool isFinished() const;

 private:
  friend class AssetWriter;
  void attach(AssetWriter* writer, int streamIndex);
  void wake();

  const MediaType mediaType_;
  const std::shared_ptr<const FormatDescription> format_;
  AssetWriter* writer_ = nullptr;  // set once by AssetWriter::addInput; the writer outlives us
  int streamIndex_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool finished_ = false;  // guarded by mutex_
  uint64_t wakeups_ = 0;   // guarded by mutex_
  std::thread pullThread_;
};

}  // namespace platform::media
