/*
 * Decides whether a session has a set end and describes its bounds as text. The bounds are seconds
 * on the uptime clock; adding Globals::systemLaunch() turns them into dates, and subtracting it
 * brings the distant future onto the uptime scale.
 */
#include <strovel/Session/Session.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include <strovel/Utilities/Globals.h>

namespace strovel {

namespace {

// 4001-01-01T00:00:00Z, seconds since 1970.
constexpr double kDistantFutureUnixSeconds = 64092211200.0;

// "yyyy-MM-dd'T'HH:mm:ss.SSSxx" in local time.
std::string dateText(double unixSeconds) {
  if (!std::isfinite(unixSeconds)) return "-";
  double whole = std::floor(unixSeconds);
  // Rounding can reach a full second: a fraction of 0.9996 gives 1000, which carries over as one
  // more second and 0 ms.
  int ms = static_cast<int>(std::lround((unixSeconds - whole) * 1000));
  if (ms == 1000) {
    whole += 1;
    ms = 0;
  }
  std::time_t t = static_cast<std::time_t>(whole);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "-";
  // The sign is split off before dividing, so -12600 seconds becomes -210 minutes and prints as
  // "-0330".
  long offset = tm.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld%02ld",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms,
                sign, offset / 60, offset % 60);
  return text;
}

std::string boundLine(const char* label, double bound) {
  char number[64];
  std::snprintf(number, sizeof number, "%.3f", bound);
  return std::string(label) + number + "  " + dateText(Globals::systemLaunch() + bound);
}

}  // namespace

double Session::distantFuture() { return kDistantFutureUnixSeconds - Globals::systemLaunch(); }

// True once both bounds are nearer than the distant future. The current time is not consulted, so
// recordUntil() may still lie ahead.
bool Session::hasEnded() const {
  const double farFuture = distantFuture();
  return recordFrom() < farFuture && recordUntil() < farFuture;
}

std::string Session::debugDescription() const {
  const double from = recordFrom();
  const double until = recordUntil();
  char duration[64];
  std::snprintf(duration, sizeof duration, "%.3f", until - from);
  return boundLine("\nfrom:     ", from) + boundLine("\nuntil:    ", until) +
         "\nduration: " + duration + "\n";
}

}  // namespace strovel
