// HostClock: the host's monotonic clock (CLOCK_MONOTONIC) in ticks of one nanosecond and in
// milliseconds, the one clock of live playback's time stamps.
#pragma once

#include <cstdint>

namespace platform::audio {

// Threads: any.
//
//   const uint64_t ticks = HostClock::nowTicks();
//   double ms = HostClock::milliseconds(ticks);  // the same value getHostTimeMs reports
struct HostClock {
  HostClock() = delete;
  // One tick is numerator / denominator nanoseconds.
  static constexpr uint32_t kTimebaseNumerator = 1;
  static constexpr uint32_t kTimebaseDenominator = 1;

  static uint64_t nowTicks();
  static double nowMs() { return milliseconds(nowTicks()); }
  // ticks × numerator ÷ denominator ÷ 1,000,000, in double precision.
  static double milliseconds(uint64_t ticks) {
    return static_cast<double>(ticks) * kTimebaseNumerator / kTimebaseDenominator / 1'000'000.0;
  }
};

}  // namespace platform::audio
