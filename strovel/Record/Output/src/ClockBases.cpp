#include <strovel/Output/ClockBases.h>

#include <time.h>

namespace strovel {
namespace {

double secondsOf(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

double ClockBases::uptimeNow() { return secondsOf(CLOCK_MONOTONIC); }

const ClockBases& ClockBases::process() {
  static const ClockBases bases = [] {
    double uptime = uptimeNow();
    double wall = secondsOf(CLOCK_REALTIME);
    return ClockBases{uptime, wall - uptime};
  }();
  return bases;
}

}  // namespace strovel
