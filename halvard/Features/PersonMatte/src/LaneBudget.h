// LaneBudget: how many matte lanes the process's runs hold at once, each lane a network, two
// sets of input planes and two threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace halvard::person_matte::detail {

// A run takes all its lanes at once, in the order the runs asked (one asks at a time, so two
// runs cannot each hold part of what the other waits for), and gives them back when its Held
// goes. Threads: any.
//
//   LaneBudget::Held held = budget.take(lanes, [&] { return probe.isCancelled(); });
class LaneBudget {
 public:
  // REQUIRES: capacity >= 1.
  explicit LaneBudget(int capacity) : capacity_(capacity) {}
  LaneBudget(const LaneBudget&) = delete;
  LaneBudget& operator=(const LaneBudget&) = delete;

  class Held {
   public:
    Held(Held&& other) noexcept;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held();
    int lanes() const noexcept { return lanes_; }

   private:
    friend class LaneBudget;
    Held(LaneBudget* owner, int lanes) : owner_(owner), lanes_(lanes) {}
    LaneBudget* owner_;
    int lanes_;
  };

  int capacity() const noexcept { return capacity_; }
  // min(lanes, capacity()) lanes, waiting until they are free. Throws CancellationError once
  // `isCancelled` answers true while it waits (asked every 50 ms).
  Held take(int lanes, const std::function<bool()>& isCancelled);

 private:
  void giveBack(int lanes);

  const int capacity_;
  std::mutex asking_;  // held by the one run that waits for its lanes
  std::mutex mutex_;
  std::condition_variable freed_;
  int inUse_ = 0;  // guarded by mutex_
};

}  // namespace halvard::person_matte::detail
