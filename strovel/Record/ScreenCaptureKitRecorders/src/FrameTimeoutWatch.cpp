/*
 * Reports when no frame has arrived for a given interval. A thread of its own sleeps until the
 * deadline, which arm() pushes back and clear() removes; with no deadline it just waits. The
 * deadline and frame times are shared under mutex_, and changed_ wakes the thread when they
 * change.
 */
#include <strovel/ScreenCaptureKitRecorders/FrameTimeoutWatch.h>

#include <platform/concurrency/ThreadName.h>

namespace strovel {

FrameTimeoutWatch::FrameTimeoutWatch(platform::log::Logger logger, std::string loggerSource,
                                     std::string threadName, double intervalSeconds,
                                     std::function<void()> onTimeout)
    : logger_(std::move(logger)),
      loggerSource_(std::move(loggerSource)),
      threadName_(std::move(threadName)),
      interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(intervalSeconds))),
      onTimeout_(std::move(onTimeout)) {
  // Started in the body, when all the members that loop() reads have been initialised.
  thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

FrameTimeoutWatch::~FrameTimeoutWatch() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

// Without a time only the deadline moves, and the last frame's time is kept. If a timeout was
// reported before, its end is logged once.
void FrameTimeoutWatch::arm(std::optional<MediaTime> newFrameTime) {
  std::optional<MediaTime> previous;
  MediaTime frameTime;
  {
    std::lock_guard lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() + interval_;
    if (newFrameTime) frameTime_ = *newFrameTime;
    frameTime = frameTime_;
    previous = timeoutTime_;
    timeoutTime_.reset();
  }
  changed_.notify_all();
  if (previous) {
    logger_.notice("Received new frame after previous long time between frames",
                   {{"previousPresentationTime", previous->debugDescription()},
                    {"currentPrestationTime", frameTime.debugDescription()}},
                   loggerSource_);
  }
}

// timeoutTime_ is left as it is, so the next arm() still logs the end of a reported gap.
void FrameTimeoutWatch::clear() {
  {
    std::lock_guard lock(mutex_);
    deadline_.reset();
  }
  changed_.notify_all();
}

void FrameTimeoutWatch::loop(std::stop_token stop) {
  platform::concurrency::setCurrentThreadName(threadName_ + ".FrameTimeout");
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!deadline_) {
      changed_.wait(lock, stop, [&] { return deadline_.has_value(); });
      continue;
    }
    // The copy lets the wait notice a re-arm: any other value in deadline_ ends it early.
    auto deadline = *deadline_;
    if (changed_.wait_until(lock, stop, deadline,
                            [&] { return !deadline_ || *deadline_ != deadline; })) {
      continue;  // re-armed or cleared
    }
    if (stop.stop_requested()) return;
    const MediaTime frameTime = frameTime_;
    timeoutTime_ = frameTime;
    // Counted from the old deadline, so reports keep their rhythm: with a 5 s interval they come
    // 5, 10 and 15 s after the last arm().
    deadline_ = deadline + interval_;
    // The callback runs unlocked, so it may take its time or call arm() or clear(), which lock the
    // same mutex.
    lock.unlock();
    logger_.notice("Didn't receive new frames for a few seconds",
                   {{"originalPresentationTime", frameTime.debugDescription()}}, loggerSource_);
    if (onTimeout_) onTimeout_();
    lock.lock();
  }
}

}  // namespace strovel
