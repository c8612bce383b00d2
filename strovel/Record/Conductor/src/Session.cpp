/*
 * Converts between uptime and Unix time to give sessions a far-future bound and to show their
 * bounds as readable dates in the log.
 */
#include <strovel/Conductor/Session.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include <strovel/Output/ClockBases.h>

namespace strovel {

namespace {

// 4001-01-01 00:00:00 UTC, the platform's "distant future", in seconds since 1970.
constexpr double kDistantFutureUnixSeconds = 64092211200.0;

// An uptime bound as a local date, "yyyy-MM-dd'T'HH:mm:ss.SSSxx".
std::string dateText(double uptime) {
  double unixSeconds = ClockBases::process().systemLaunch + uptime;
  // Written as a negated range so that NaN fails it too. It also keeps the value within what the
  // cast to time_t can hold.
  if (!(unixSeconds > -1e11 && unixSeconds < 1e11)) return "-";
  double whole = std::floor(unixSeconds);
  std::time_t seconds = static_cast<std::time_t>(whole);
  // Since whole is rounded down, the fraction is not negative even before 1970: -0.25 gives -1 and
  // 750 ms.
  int millis = static_cast<int>((unixSeconds - whole) * 1000);
  if (millis > 999) millis = 999;
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32], zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  char out[64];
  std::snprintf(out, sizeof out, "%s.%03d%s", date, millis, zone);
  return out;
}

std::string seconds(double value) {
  char out[64];
  std::snprintf(out, sizeof out, "%.3f", value);
  return out;
}

}  // namespace

// Bounds are uptimes, so the launch time is subtracted: a launch at 1700000000 gives 62392211200.
double Session::farFuture() {
  return kDistantFutureUnixSeconds - ClockBases::process().systemLaunch;
}

std::string Session::debugDescription() const {
  double from = recordFrom(), until = recordUntil();
  return "\nfrom:     " + seconds(from) + "  " + dateText(from) + "\nuntil:    " + seconds(until) +
         "  " + dateText(until) + "\nduration: " + seconds(until - from) + "\n";
}

}  // namespace strovel
