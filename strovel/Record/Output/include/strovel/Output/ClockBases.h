// ClockBases: the two fixed points that turn uptime instants into a recording's time stamps.
//
// Every time stamp of a recording is milliseconds on one of two clocks, both derived from the
// uptime clock (CLOCK_MONOTONIC: time awake since boot, the clock of the capture time stamps):
//   processTime…Ms = (t - processStart) * 1000
//   unix…Ms        = (systemLaunch + t) * 1000
// Within one process the two differ by a constant, and a change of the system time moves no
// time stamp. Globals::processStart() and Globals::systemLaunch() are these same bases.
//
//   const ClockBases& clocks = ClockBases::process();
//   double startMs = clocks.processTimeMs(ClockBases::uptimeNow());
#pragma once

namespace strovel {

struct ClockBases {
  // The uptime, in seconds, at which the process clock reads zero.
  double processStart = 0;
  // The wall-clock instant, in seconds since 1970-01-01 00:00 UTC, at which the uptime clock
  // read zero.
  double systemLaunch = 0;

  // The process's bases, fixed at the first call in the process (thread-safe).
  static const ClockBases& process();
  // The uptime clock now, in seconds.
  static double uptimeNow();

  // An uptime instant in seconds on the two clocks, in milliseconds.
  double processTimeMs(double uptime) const { return (uptime - processStart) * 1000; }
  double unixMs(double uptime) const { return (systemLaunch + uptime) * 1000; }
};

}  // namespace strovel
