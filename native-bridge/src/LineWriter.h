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
// one another. No lock is held while writing. The first failed write is reported on standard
// error and ends the writing: from then on lines are dropped, since a write that failed part way
// may have cut a line. The descriptor is not owned. Threads: any.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  // Queues "<channel>\t<message>\n" and, unless another thread is writing or writes are held,
  // writes the queue.
  void writeLine(std::int64_t channel, std::string_view message);

  // While held, lines are only queued; release() writes what was queued meanwhile in one go.
  // The reader holds writes while it hands out the calls of one read, so the answers of calls
  // that end meanwhile leave together instead of one write each. One holder at a time.
  void hold();
  void release();

 private:
  // Writes `batch` and then whatever was queued meanwhile; the caller set writing_.
  void writeQueued(std::string batch);

  int fd_;
  std::mutex mutex_;    // the write lock
  std::string queued_;  // guarded by mutex_
  // Guarded by mutex_: the buffer of the last write, emptied, for the next lines, so the two
  // buffers take turns instead of a new one for every write.
  std::string spare_;
  bool writing_ = false;  // guarded by mutex_: a thread is writing what it took
  bool held_ = false;     // guarded by mutex_
  // Set at the first failure; only the thread that set writing_ touches it.
  bool failed_ = false;
};

}  // namespace native_bridge
