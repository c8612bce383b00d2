// Session: the two bounds of one recording session on the uptime clock, shared by the conductor
// and every recorder of the recording.
#pragma once

#include <atomic>
#include <string>

namespace strovel {

// Bounds are seconds of the uptime clock (CLOCK_MONOTONIC). The conductor creates a session
// with both bounds in the far future, so it contains no time until start() and stop().
//
// Threads: each bound is one atomic value; any thread may read while the conductor writes,
// and sees either the old or the new value.
//
//   auto session = std::make_shared<Session>(Session::farFuture(), Session::farFuture());
//   session->start(ClockBases::uptimeNow());
//   if (session->contains(sampleSeconds)) write(sample);
class Session {
 public:
  Session(double recordFrom, double recordUntil)
      : recordFrom_(recordFrom), recordUntil_(recordUntil) {}

  // The far-future date (year 4001) as an uptime instant of this process.
  static double farFuture();

  double recordFrom() const { return recordFrom_.load(std::memory_order_acquire); }
  double recordUntil() const { return recordUntil_.load(std::memory_order_acquire); }

  // recordFrom <= t < recordUntil.
  bool contains(double t) const { return recordFrom() <= t && t < recordUntil(); }
  void start(double t) { recordFrom_.store(t, std::memory_order_release); }
  void stop(double t) { recordUntil_.store(t, std::memory_order_release); }

  // "\nfrom:     <s>  <date>\nuntil:    <s>  <date>\nduration: <s>\n" for the log.
  std::string debugDescription() const;

 private:
  std::atomic<double> recordFrom_;
  std::atomic<double> recordUntil_;
};

}  // namespace strovel
