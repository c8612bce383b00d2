// eventually: waits until a condition holds, with a guard against a hang (never a measure of
// speed).
#pragma once

#include <chrono>
#include <thread>

namespace native_bridge::testing {

// True once `predicate` holds, false after about 20 s without.
template <class Predicate>
bool eventually(Predicate predicate) {
  for (int i = 0; i < 20000; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace native_bridge::testing
