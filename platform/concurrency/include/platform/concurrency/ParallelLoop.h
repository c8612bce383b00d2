// concurrentPerform: runs one body per iteration, each on a named thread of its own, and returns
// when all have returned.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace platform::concurrency {

// Runs body(0) ... body(iterations - 1) in parallel, one thread per iteration named
// "<name>-<index>" (cut to 15 bytes); returns when every body has returned. The first exception
// a body throws is rethrown after all have finished. Fewer than 1 iteration runs nothing.
//
//   concurrentPerform(workers, "scan-decode", [&](int64_t) { while (auto c = nextChunk()) scan(*c);
//   });
void concurrentPerform(int64_t iterations, std::string_view name,
                       const std::function<void(int64_t index)>& body);

}  // namespace platform::concurrency
