#include <platform/input/ServerTime.h>

#include <time.h>

namespace platform::input {

double uptimeFromServerTime(std::uint32_t serverMs, std::uint64_t nowMs) {
  // The signed 32-bit distance between now and the stamp survives the wrap.
  auto behind = static_cast<std::int32_t>(static_cast<std::uint32_t>(nowMs) - serverMs);
  auto eventMs = static_cast<std::int64_t>(nowMs) - behind;
  if (eventMs < 0) eventMs = 0;
  return static_cast<double>(eventMs) / 1000.0;
}

std::uint64_t monotonicNowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec / 1000000);
}

double uptimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace platform::input
