// LoadingRequest: one request of the media reader for facts or bytes of a resource that a
// resource-loader delegate serves (a virtual file), answered piece by piece and then finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/media/PlatformError.h"

namespace platform::media {

// Facts about the whole resource that the delegate fills in.
class ContentInformationRequest {
 public:
  void setContentType(std::string type);
  void setContentLength(int64_t length);
  void setByteRangeAccessSupported(bool supported);

  std::string contentType() const;
  std::optional<int64_t> contentLength() const;
  bool isByteRangeAccessSupported() const;

 private:
  friend class LoadingRequest;
  mutable std::mutex* mutex_ = nullptr;  // the owning request's
  std::string contentType_;
  std::optional<int64_t> contentLength_;
  bool byteRangeAccessSupported_ = false;
};

// The bytes asked for: from `requestedOffset`, `requestedLength` bytes or all to the end.
class DataRequest {
 public:
  int64_t requestedOffset() const { return requestedOffset_; }
  int64_t requestedLength() const { return requestedLength_; }
  bool requestsAllDataToEndOfResource() const { return toEnd_; }
  // Where the next answered byte lands: requestedOffset plus everything answered so far.
  int64_t currentOffset() const;
  // Appends `bytes` to the answer and advances currentOffset.
  void respondWithData(std::span<const uint8_t> bytes);
  // Sees every answer as it is given (for tests and tracing). Set before the request is sent.
  void setResponseObserver(std::function<void(std::span<const uint8_t>)> observer) {
    observer_ = std::move(observer);
  }

 private:
  friend class LoadingRequest;
  mutable std::mutex* mutex_ = nullptr;
  std::condition_variable* cv_ = nullptr;
  int64_t requestedOffset_ = 0;
  int64_t requestedLength_ = 0;
  bool toEnd_ = false;
  std::vector<uint8_t> received_;
  std::function<void(std::span<const uint8_t>)> observer_;
};

// Thread-safe: the reader waits on one thread while the delegate answers on its queue.
// Finishing happens at most once; later calls are ignored.
class LoadingRequest {
 public:
  // A request for content information, for bytes (from `offset`, `length` of them or all to the
  // end), or for both.
  LoadingRequest(bool wantsContentInformation, bool wantsData, int64_t offset = 0,
                 int64_t length = 0, bool toEnd = false);
  LoadingRequest(const LoadingRequest&) = delete;
  LoadingRequest& operator=(const LoadingRequest&) = delete;

  ContentInformationRequest* contentInformationRequest();
  DataRequest* dataRequest();
  bool isCancelled() const;
  bool isFinished() const;
  void finishLoading();
  void finishLoadingWithError(const PlatformError& error);

  // The reader's side.
  void cancel();
  // Waits until finished or cancelled; a set `stop` flag (polled) cancels the request. Returns
  // the error it finished with, if any.
  std::optional<PlatformError> waitUntilDone(const std::atomic<bool>* stop = nullptr);
  // The bytes answered so far, moved out. Call after waitUntilDone().
  std::vector<uint8_t> takeData();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool hasContentInformation_;
  ContentInformationRequest contentInformation_;
  std::optional<DataRequest> data_;
  bool finished_ = false;   // guarded by mutex_
  bool cancelled_ = false;  // guarded by mutex_
  std::optional<PlatformError> error_;
};

// Serves loading requests for assets opened on a virtual URL. The media reader calls
// shouldWaitForLoadingOfRequestedResource on the delegate's queue; returning true promises that
// the request will be finished (or is cancelled); false fails the read at once.
class ResourceLoaderDelegate {
 public:
  virtual ~ResourceLoaderDelegate() = default;
  virtual bool shouldWaitForLoadingOfRequestedResource(std::shared_ptr<LoadingRequest> request) = 0;

  // A delegate whose bytes are at hand at once on any thread (a file made of local files, say)
  // answers true, and the media reader then reads them with readDirectly on its own thread,
  // without requests; the content information still comes through a request.
  virtual bool readsDirectly() const { return false; }
  // Copies up to `into.size()` bytes from `offset` into `into` and returns how many (0 only at
  // the end of the resource). Throws PlatformError. Called from several threads at once.
  virtual size_t readDirectly(int64_t offset, std::span<uint8_t> into);
};

}  // namespace platform::media
