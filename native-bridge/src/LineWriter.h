// LineWriter: writes whole channel lines to one descriptor, shared by all channels.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace native_bridge {

// Lines are queued whole under the write lock and written in queue order; whoever finds no
// write in progress writes everything queued (as few writes as possible, each continued after a
// short write), so a line is never cut and lines of different threads never interleave inside
// one another. Failures are dropped. The descriptor is not owned. Threads: any.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  // Queues "<channel>\t<message>\n" and, unless another thread is writing, writes the queue.
  void writeLine(std::int64_t channel, std::string_view message);

 private:
  int fd_;
  std::mutex mutex_;      // the write lock
  std::string queued_;    // guarded by mutex_
  bool writing_ = false;  // guarded by mutex_: a thread is writing what it took
};

}  // namespace native_bridge
