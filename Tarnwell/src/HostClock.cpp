#include <Tarnwell/HostClock.h>

#include <chrono>
#include <ctime>

namespace tarnwell {

using platform::media::MediaTime;

namespace {

constexpr int32_t kNanosecondsPerSecond = 1'000'000'000;

class SystemHostClock : public HostClock {
 public:
  MediaTime now() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return MediaTime(static_cast<int64_t>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec,
                     kNanosecondsPerSecond);
  }

  bool sleepUntil(const MediaTime& deadline, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      MediaTime remaining = (deadline - now()).convertedTo(kNanosecondsPerSecond);
      if (!remaining.isNumeric() || remaining <= MediaTime::zero()) {
        return remaining.isNumeric() || remaining.kind() == MediaTime::Kind::negativeInfinity;
      }
      cv.wait_for(lock, stop, std::chrono::nanoseconds(remaining.value()), [] { return false; });
    }
    return false;
  }
};

}  // namespace

std::shared_ptr<HostClock> HostClock::system() {
  static const std::shared_ptr<HostClock> clock = std::make_shared<SystemHostClock>();
  return clock;
}

ManualHostClock::ManualHostClock(MediaTime start) : now_(start) {}

MediaTime ManualHostClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualHostClock::sleepUntil(const MediaTime& deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return changed_.wait(lock, stop, [&] { return now_ >= deadline; });
}

void ManualHostClock::advance(const MediaTime& delta) {
  {
    std::lock_guard lock(mutex_);
    now_ = now_ + delta;
  }
  changed_.notify_all();
}

}  // namespace tarnwell
