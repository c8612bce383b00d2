// LineWriter: writes whole channel lines to one descriptor under one lock, shared by all channels.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

namespace native_bridge {

// Each line is one unbroken write (short writes are continued under the lock); failures are
// dropped. The descriptor is not owned. Threads: any.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  // Writes "<channel>\t<message>\n".
  void writeLine(std::int64_t channel, std::string_view message);

 private:
  int fd_;
  std::mutex mutex_;  // the write lock; held only for the write itself
};

}  // namespace native_bridge
