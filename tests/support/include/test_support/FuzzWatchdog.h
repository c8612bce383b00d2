// FuzzWatchdog: makes a fuzz target abort when one input runs for a minute, so a read that
// blocks (on a FIFO, say) is reported as a crash with its input instead of stalling the run.
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
//     test_support::FuzzWatchdog::Input input;   // timed until it goes out of scope
//     ...
//   }
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace test_support {

class FuzzWatchdog {
 public:
  // Times one input; the first one starts the watching thread, which runs until exit.
  class Input {
   public:
    Input() {
      static const bool watching = (std::thread(&FuzzWatchdog::watch).detach(), true);
      (void)watching;
      startedMs().store(nowMs());
    }
    ~Input() { startedMs().store(0); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
  };

 private:
  static constexpr int64_t kLimitMs = 60000;

  static std::atomic<int64_t>& startedMs() {
    static std::atomic<int64_t> started{0};
    return started;
  }
  static int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static void watch() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const int64_t started = startedMs().load();
      if (started != 0 && nowMs() - started > kLimitMs) {
        std::fprintf(stderr, "an input has run for a minute: a read blocks\n");
        std::abort();
      }
    }
  }
};

}  // namespace test_support
