#include "platform/media/AssetWriterInput.h"

#include <pthread.h>

#include "platform/media/AssetWriter.h"

namespace platform::media {

AssetWriterInput::AssetWriterInput(MediaType mediaType,
                                   std::shared_ptr<const FormatDescription> sourceFormatHint)
    : mediaType_(mediaType), format_(std::move(sourceFormatHint)) {}

AssetWriterInput::~AssetWriterInput() {
  markAsFinished();
  if (pullThread_.joinable()) {
    if (pullThread_.get_id() == std::this_thread::get_id()) {
      pullThread_.detach();
    } else {
      pullThread_.join();
    }
  }
}

void AssetWriterInput::attach(AssetWriter* writer, int streamIndex) {
  writer_ = writer;
  streamIndex_ = streamIndex;
}

bool AssetWriterInput::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool AssetWriterInput::isReadyForMoreMediaData() const {
  if (isFinished() || !writer_ || !writer_->isWriting()) return false;
  MediaTime mine;
  {
    std::lock_guard lock(writer_->mutex_);
    mine = writer_->lastTimes_[streamIndex_];
  }
  MediaTime slowest = writer_->slowestOtherInput(streamIndex_);
  if (!mine.isNumeric() || !slowest.isNumeric()) return true;
  return mine <= slowest + MediaTime(1, 1);
}

void AssetWriterInput::wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakeups_;
  }
  cv_.notify_all();
}

void AssetWriterInput::requestMediaDataWhenReady(std::string queueLabel,
                                                 std::function<void()> block) {
  std::lock_guard lock(mutex_);
  if (pullThread_.joinable()) return;
  pullThread_ = std::thread([this, label = std::move(queueLabel), block = std::move(block)] {
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        seen = wakeups_;
      }
      if (!writer_ || !writer_->isWriting()) return;
      if (isReadyForMoreMediaData()) {
        block();
        continue;
      }
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return finished_ || wakeups_ != seen; });
    }
  });
}

bool AssetWriterInput::append(const SampleBuffer& sample) {
  if (isFinished() || !writer_) return false;
  return writer_->write(streamIndex_, sample);
}

void AssetWriterInput::markAsFinished() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
  }
  cv_.notify_all();
  if (writer_) writer_->inputStateChanged();
}

}  // namespace platform::media
