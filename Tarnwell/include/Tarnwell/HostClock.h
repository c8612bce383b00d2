// HostClock: the host time the kit's repeaters stamp and wait by, injectable for tests.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

#include <platform/media/MediaTime.h>

namespace tarnwell {

// Threads: every member may be called from any thread.
class HostClock {
 public:
  virtual ~HostClock() = default;

  // The current host time.
  virtual platform::media::MediaTime now() = 0;
  // Blocks until now() >= deadline (true) or until `stop` is requested (false).
  virtual bool sleepUntil(const platform::media::MediaTime& deadline, std::stop_token stop) = 0;

  // The uptime clock (CLOCK_MONOTONIC), in nanoseconds.
  static std::shared_ptr<HostClock> system();
};

// A clock that moves only when told to; sleepers wake when an advance reaches their deadline.
//
//   auto clock = std::make_shared<ManualHostClock>(platform::media::MediaTime(0, 48000));
//   clock->advance(platform::media::MediaTime(48000, 48000));  // one second later
class ManualHostClock : public HostClock {
 public:
  explicit ManualHostClock(platform::media::MediaTime start = platform::media::MediaTime(0, 1));

  platform::media::MediaTime now() override;
  bool sleepUntil(const platform::media::MediaTime& deadline, std::stop_token stop) override;

  void advance(const platform::media::MediaTime& delta);

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  platform::media::MediaTime now_;  // guarded by mutex_
};

}  // namespace tarnwell
