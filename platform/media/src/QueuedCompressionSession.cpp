/*
 * Takes pictures from any caller and codes them one at a time on a single thread that the session
 * owns. encodeFrame() checks and queues a picture, run() takes it off and passes it to the
 * subclass's code(), and completeFrames() blocks until both the queue and the coder are empty.
 * They share one mutex and one condition variable, which signals new work, finished work and
 * stopping alike. startThread() must have succeeded before pictures are accepted, and invalidate()
 * is final.
 */
#include "QueuedCompressionSession.h"

#include <system_error>

#include "platform/concurrency/ThreadName.h"

namespace platform::media::detail {

QueuedCompressionSession::QueuedCompressionSession(const CompressionSessionSpec& spec,
                                                   OutputCallback output)
    : spec_(spec), output_(std::move(output)) {
  pool_ = PixelBufferPool::make(
      spec.fullRange ? PixelFormat::yuv420BiPlanarFullRange : PixelFormat::yuv420BiPlanarVideoRange,
      spec.width, spec.height);
}

QueuedCompressionSession::~QueuedCompressionSession() { invalidate(); }

bool QueuedCompressionSession::startThread() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || invalidated_) return !invalidated_;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

int32_t QueuedCompressionSession::encodeFrame(std::shared_ptr<PixelBuffer> image,
                                              MediaTime presentationTime, MediaTime duration,
                                              bool forceKeyFrame, uint64_t reference) {
  if (!image || image->width() != spec_.width || image->height() != spec_.height ||
      image->planeCount() != 2) {
    return kCompressionBadArgument;
  }
  Picture picture{std::move(image), presentationTime, duration, forceKeyFrame, reference};
  // Called before mutex_ is taken, so an override can use a lock of its own. A picture admitted
  // here can still be refused by the check below.
  if (const int32_t refused = admit(picture); refused != kCompressionOk) return refused;
  std::lock_guard lock(mutex_);
  if (invalidated_ || !thread_.joinable()) return kCompressionInvalidated;
  queue_.push_back(std::move(picture));
  changed_.notify_all();
  return kCompressionOk;
}

int32_t QueuedCompressionSession::completeFrames() {
  std::unique_lock lock(mutex_);
  if (invalidated_ || !thread_.joinable()) return kCompressionInvalidated;
  drainWanted_ = true;
  changed_.notify_all();
  // stop_ is part of the condition because invalidate() can end the thread before it clears
  // drainWanted_.
  changed_.wait(lock, [&] { return stop_ || (!drainWanted_ && queue_.empty() && !coding_); });
  return kCompressionOk;
}

void QueuedCompressionSession::invalidate() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    if (invalidated_) return;
    invalidated_ = true;
    stop_ = true;
    queue_.clear();
    changed_.notify_all();
    // Moved out so that the join happens without mutex_, which run() needs in order to wake and
    // see stop_.
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

void QueuedCompressionSession::run() {
  platform::concurrency::setCurrentThreadName("compression");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !queue_.empty() || drainWanted_; });
    if (stop_) return;
    coding_ = true;
    // Queued pictures go before a wanted drain, so drainHeld() runs only once the queue is empty.
    if (!queue_.empty()) {
      Picture picture = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      code(picture);
      // Let go before coding_ turns false, so completeFrames() does not return while this thread
      // still holds the image.
      picture.image.reset();
      lock.lock();
    } else {
      lock.unlock();
      drainHeld();
      lock.lock();
      drainWanted_ = false;
    }
    coding_ = false;
    changed_.notify_all();
  }
}

}  // namespace platform::media::detail
