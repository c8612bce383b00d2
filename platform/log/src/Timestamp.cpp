/*
 * Splits the instant into whole seconds and milliseconds, converts the seconds to local time and
 * prints both with the zone offset.
 */
#include <platform/log/Timestamp.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform::log {

std::string formatTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto sinceEpoch = time.time_since_epoch();
  // Rounds down rather than toward zero, so millis stays within 0 to 999 before 1970 too: -1 ms
  // becomes second -1 plus 999 ms.
  auto secondsPart = floor<seconds>(sinceEpoch);
  auto millis = duration_cast<milliseconds>(sinceEpoch - secondsPart).count();
  std::time_t t = static_cast<std::time_t>(secondsPart.count());
  std::tm local{};
  localtime_r(&t, &local);
  long offsetMinutes = local.tm_gmtoff / 60;
  // Taken before labs() drops it: -210 minutes prints as -0330.
  char sign = offsetMinutes < 0 ? '-' : '+';
  offsetMinutes = std::labs(offsetMinutes) % (100 * 60);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(millis), sign, static_cast<int>(offsetMinutes / 60),
                static_cast<int>(offsetMinutes % 60));
  return buffer;
}

}  // namespace platform::log
