// ResourceIO: a custom AVIOContext whose reads are loading requests answered by a resource-loader
// delegate on its queue, or direct reads of a delegate that offers them. Internal.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/media/DelegateQueue.h"
#include "platform/media/LoadingRequest.h"
#include "platform/media/PlatformError.h"

struct AVIOContext;

namespace platform::media::detail {

// One per demuxer; used from the demuxing thread, except cancel(), which any thread may call.
class ResourceIO {
 public:
  // Asks the delegate for the content information (the length). Throws PlatformError.
  // `stop` (may be null) is polled while a request waits and cancels it when set.
  ResourceIO(std::shared_ptr<ResourceLoaderDelegate> delegate, std::shared_ptr<DelegateQueue> queue,
             const std::atomic<bool>* stop);
  ~ResourceIO();
  ResourceIO(const ResourceIO&) = delete;
  ResourceIO& operator=(const ResourceIO&) = delete;

  AVIOContext* context() const { return context_; }
  std::optional<int64_t> contentLength() const { return length_; }
  // The error that a failed read finished with, if any.
  std::optional<PlatformError> lastError() const;
  // Cancels the request in flight and every later one.
  void cancel();

 private:
  static int readPacket(void* opaque, uint8_t* buffer, int size);
  static int64_t seek(void* opaque, int64_t offset, int whence);
  // Sends `request` to the delegate on its queue and waits for it. Returns its error.
  std::optional<PlatformError> perform(const std::shared_ptr<LoadingRequest>& request);
  // Up to `size` bytes at the position, read by the delegate on this thread.
  int readDirectly(uint8_t* buffer, int size);
  void noteError(const PlatformError& error);

  std::shared_ptr<ResourceLoaderDelegate> delegate_;
  std::shared_ptr<DelegateQueue> queue_;
  AVIOContext* context_ = nullptr;
  const bool direct_;
  std::optional<int64_t> length_;
  int64_t position_ = 0;
  bool afterSeek_ = true;  // also at the opening, which reads the headers
  std::atomic<bool> cancelled_{false};
  const std::atomic<bool>* stop_;
  mutable std::mutex mutex_;
  std::shared_ptr<LoadingRequest> inFlight_;  // guarded by mutex_
  std::optional<PlatformError> lastError_;    // guarded by mutex_
};

}  // namespace platform::media::detail
