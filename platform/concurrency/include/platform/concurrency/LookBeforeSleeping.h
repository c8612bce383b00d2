// lookBeforeSleeping: a thread about to sleep looks for its next work a short while first,
// yielding the core between looks, so that work that comes soon needs no wake-up.
#pragma once

#include <chrono>
#include <thread>

namespace platform::concurrency {

// A yield that took longer than this gave the core to another thread: the machine has no core to
// spare, and a thread that goes on looking only takes turns with the threads it waits for (and,
// yielding again and again, goes to the back of the queue for when its work comes). It sleeps.
inline constexpr auto kYieldedAway = std::chrono::microseconds(30);

// Asks `found` until it answers true, for up to `time`, or until a yield shows that the machine
// has no core to spare; returns its last answer.
//
//   if (!lookBeforeSleeping(kSpinTime, [&] { return queued.load() != 0; })) sleep();
template <class Found>
bool lookBeforeSleeping(std::chrono::microseconds time, Found&& found) {
  auto now = std::chrono::steady_clock::now();
  const auto until = now + time;
  for (;;) {
    if (found()) return true;
    if (now >= until) return false;
    const auto before = now;
    std::this_thread::yield();
    now = std::chrono::steady_clock::now();
    if (now - before > kYieldedAway) return found();
  }
}

}  // namespace platform::concurrency
