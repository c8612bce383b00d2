// The uptime clock (CLOCK_MONOTONIC) as the clock of sources that stamp their samples on it.
#include <time.h>

#include <platform/capture/CaptureInput.h>

namespace platform::capture {

// Reads the monotonic clock and offers it as a synchronization clock whose times already are host
// times, so converting returns them unchanged.
media::MediaTime uptimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // tv_nsec is added unscaled, so the timescale has to be one billion: 2 s and 500 ns give
  // 2000000500.
  return media::MediaTime(static_cast<std::int64_t>(ts.tv_sec) * kUptimeTimescale + ts.tv_nsec,
                          kUptimeTimescale);
}

namespace {

class UptimeClock : public SynchronizationClock {
 public:
  explicit UptimeClock(std::string description) : description_(std::move(description)) {}
  media::MediaTime time() override { return uptimeNow(); }
  media::MediaTime convertToHostTime(const media::MediaTime& time) override { return time; }
  std::string description() const override { return description_; }

 private:
  const std::string description_;
};

}  // namespace

std::shared_ptr<SynchronizationClock> makeUptimeClock(std::string description) {
  return std::make_shared<UptimeClock>(std::move(description));
}

}  // namespace platform::capture
