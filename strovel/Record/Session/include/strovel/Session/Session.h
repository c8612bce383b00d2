// Session: the two bounds of one recording session, in seconds of the system uptime clock,
// shared by the conductor, the recorders and the session writers.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace strovel {

// Each bound is one atomic value: written by the conductor, read by any thread without a lock
// (a reader sees the old or the new value of a bound).
//
//   auto session = std::make_shared<Session>(Session::distantFuture(), Session::distantFuture());
//   session->start(uptimeNow);   // on record
//   session->stop(uptimeLater);  // on pause
class Session {
 public:
  Session(double recordFrom, double recordUntil)
      : recordFrom_(recordFrom), recordUntil_(recordUntil) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The far-future date (the year 4001) on the uptime clock: the bounds of a session that has
  // not been started, so that it contains no time.
  static double distantFuture();

  double recordFrom() const { return recordFrom_.load(std::memory_order_acquire); }
  double recordUntil() const { return recordUntil_.load(std::memory_order_acquire); }

  // recordFrom <= t < recordUntil.
  bool contains(double t) const { return recordFrom() <= t && t < recordUntil(); }
  // Started by a record and ended by a pause: neither bound is still at the far future.
  bool hasEnded() const;
  void start(double t) { recordFrom_.store(t, std::memory_order_release); }
  void stop(double t) { recordUntil_.store(t, std::memory_order_release); }

  // "\nfrom:     100.000  2024-03-05T14:07:09.123+0100\nuntil:    ...\nduration: 10.000\n"
  // (dates are the system launch plus the bound, in local time).
  std::string debugDescription() const;

 private:
  std::atomic<double> recordFrom_;
  std::atomic<double> recordUntil_;
};

}  // namespace strovel
