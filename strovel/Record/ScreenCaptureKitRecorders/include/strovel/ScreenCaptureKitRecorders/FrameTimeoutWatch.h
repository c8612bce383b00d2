// FrameTimeoutWatch: the watch that tells when a capture has delivered nothing new for a while:
// it fires every interval after the last frame or buffer until the next one comes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <platform/log/Logger.h>
#include <platform/media/MediaTime.h>

namespace strovel {

// Threads: arm() and clear() from any thread; `onTimeout` runs on the watch's own thread
// ("<name>.FrameTimeout") with no lock held.
//
//   FrameTimeoutWatch watch(logger, source, 10.0, [&] { write(NoRecentFrames{id}); });
//   watch.arm(frame.presentationTimeStamp());  // on every frame
//   watch.clear();                             // at clean-up
class FrameTimeoutWatch {
 public:
  using MediaTime = platform::media::MediaTime;

  FrameTimeoutWatch(platform::log::Logger logger, std::string loggerSource, std::string threadName,
                    double intervalSeconds, std::function<void()> onTimeout);
  ~FrameTimeoutWatch();
  FrameTimeoutWatch(const FrameTimeoutWatch&) = delete;
  FrameTimeoutWatch& operator=(const FrameTimeoutWatch&) = delete;

  // Restarts the watch; `newFrameTime` is the time of a new frame, none for a sign of life
  // without one (a report that the screen did not change). After a time-out, logs that frames
  // came back.
  void arm(std::optional<MediaTime> newFrameTime);
  // Stops watching until the next arm().
  void clear();

 private:
  void loop(std::stop_token stop);

  platform::log::Logger logger_;
  const std::string loggerSource_;
  const std::string threadName_;
  const std::chrono::steady_clock::duration interval_;
  const std::function<void()> onTimeout_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // guarded by mutex_
  MediaTime frameTime_;                                            // guarded by mutex_
  std::optional<MediaTime> timeoutTime_;                           // guarded by mutex_
  std::jthread thread_;                                            // last
};

}  // namespace strovel
