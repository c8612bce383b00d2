/*
 * Carries one loading request between the side that answers it and the thread that waits for it.
 * The content information and data parts hold pointers to the request's own mutex, so one lock
 * guards them all and neither part may be used after the request is gone. The answering side fills
 * in the parts and then finishes; the waiting side calls waitUntilDone and afterwards takeData.
 */
#include "platform/media/LoadingRequest.h"

#include <chrono>

namespace platform::media {

void ContentInformationRequest::setContentType(std::string type) {
  std::lock_guard lock(*mutex_);
  contentType_ = std::move(type);
}
void ContentInformationRequest::setContentLength(int64_t length) {
  std::lock_guard lock(*mutex_);
  contentLength_ = length;
}
void ContentInformationRequest::setByteRangeAccessSupported(bool supported) {
  std::lock_guard lock(*mutex_);
  byteRangeAccessSupported_ = supported;
}
std::string ContentInformationRequest::contentType() const {
  std::lock_guard lock(*mutex_);
  return contentType_;
}
std::optional<int64_t> ContentInformationRequest::contentLength() const {
  std::lock_guard lock(*mutex_);
  return contentLength_;
}
bool ContentInformationRequest::isByteRangeAccessSupported() const {
  std::lock_guard lock(*mutex_);
  return byteRangeAccessSupported_;
}

// Advances as data arrives: a request at offset 100 that has received 50 bytes reports 150.
int64_t DataRequest::currentOffset() const {
  std::lock_guard lock(*mutex_);
  return requestedOffset_ + static_cast<int64_t>(received_.size());
}

void DataRequest::respondWithData(std::span<const uint8_t> bytes) {
  std::lock_guard lock(*mutex_);
  received_.insert(received_.end(), bytes.begin(), bytes.end());
  // The observer runs with the shared mutex held, so it sees the chunks in the order they are
  // stored.
  if (observer_) observer_(bytes);
}

LoadingRequest::LoadingRequest(bool wantsContentInformation, bool wantsData, int64_t offset,
                               int64_t length, bool toEnd)
    : hasContentInformation_(wantsContentInformation) {
  contentInformation_.mutex_ = &mutex_;
  if (wantsData) {
    data_.emplace();
    data_->mutex_ = &mutex_;
    data_->cv_ = &cv_;
    data_->requestedOffset_ = offset;
    data_->requestedLength_ = length;
    data_->toEnd_ = toEnd;
  }
}

ContentInformationRequest* LoadingRequest::contentInformationRequest() {
  return hasContentInformation_ ? &contentInformation_ : nullptr;
}

DataRequest* LoadingRequest::dataRequest() { return data_ ? &*data_ : nullptr; }

bool LoadingRequest::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool LoadingRequest::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void LoadingRequest::finishLoading() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
  }
  cv_.notify_all();
}

void LoadingRequest::finishLoadingWithError(const PlatformError& error) {
  {
    std::lock_guard lock(mutex_);
    // The first finish wins: a later one returns here and cannot replace the stored outcome.
    if (finished_) return;
    finished_ = true;
    error_ = error;
  }
  cv_.notify_all();
}

void LoadingRequest::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

// An empty result means either a plain finish or a cancel, so the caller needs isCancelled to tell
// them apart.
std::optional<PlatformError> LoadingRequest::waitUntilDone(const std::atomic<bool>* stop) {
  std::unique_lock lock(mutex_);
  while (!finished_ && !cancelled_) {
    if (stop && stop->load()) {
      cancelled_ = true;
      break;
    }
    // Setting `stop` does not by itself wake the condition variable, so the wait is cut into 20 ms
    // slices to look at it.
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return error_;
}

// Moves the bytes out, so a second call returns only what arrived in between.
std::vector<uint8_t> LoadingRequest::takeData() {
  std::lock_guard lock(mutex_);
  if (!data_) return {};
  return std::move(data_->received_);
}

size_t ResourceLoaderDelegate::readDirectly(int64_t, std::span<uint8_t>) {
  throw PlatformError::media(PlatformError::kCodeUnsupported,
                             "the resource loader answers loading requests only");
}

}  // namespace platform::media
