// LookBackoff: when a thread about to sleep should first look for work a while: every time
// while its looks find some, ever more rarely while they come back empty.
#pragma once

#include <algorithm>
#include <cstdint>

namespace native_bridge_node {

// A look that finds nothing costs its whole time for nothing. After a miss the next looks are
// skipped, twice as many after each further miss in a row (1, 3, 7, ... up to kMaxSkipped), and
// the first look that finds work brings back a look every time. So a stream of quick answers is
// looked for every time, while calls that take longer than a look cost one look in
// kMaxSkipped + 1 at most.
//
//   if (backoff.shouldLook()) backoff.looked(lookBeforeSleeping(time, found));
//
// Threads: one.
class LookBackoff {
 public:
  static constexpr std::uint32_t kMaxSkipped = 63;

  bool shouldLook() {
    if (skip_ == 0) return true;
    --skip_;
    return false;
  }

  void looked(bool found) {
    if (found) {
      misses_ = 0;
      return;
    }
    misses_ = std::min<std::uint32_t>(misses_ + 1, 6);
    skip_ = std::min<std::uint32_t>((1u << misses_) - 1, kMaxSkipped);
  }

 private:
  std::uint32_t misses_ = 0;  // looks in a row that found nothing, up to 6
  std::uint32_t skip_ = 0;    // looks still to skip
};

}  // namespace native_bridge_node
