// LineWriter: writes whole channel lines to one descriptor, shared by all channels.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace native_bridge {

// Lines are queued whole under the write lock and written in queue order; whoever finds no
// write in progress writes everything queued (as few writes as possible, each continued after a
// short write), so a line is never cut and lines of different threads never interleave inside
// one another. No lock is held while writing. The first failed write is reported on standard
// error and ends the writing: from then on lines are dropped, since a write that failed part way
// may have cut a line. The descriptor is not owned. Threads: any.
//
// The backlog (lines queued or being written) is bounded, as a blocking write would bound it:
// a thread whose line would take it past the bound waits until the writer has made room, and a
// line of any size gets in once the backlog is empty. A client that stops reading therefore
// stops the threads that answer, not the growth of the service's memory. The thread that holds
// writes (the reader) never waits in writeLine; it looks at isFull() between lines and takes no
// more calls while the writer is full.
class LineWriter {
 public:
  static constexpr std::size_t kDefaultBound = std::size_t{64} << 20;

  explicit LineWriter(int fd, std::size_t bound = kDefaultBound) : fd_(fd), bound_(bound) {}

  // Queues "<channel>\t<message>\n" and, unless another thread is writing or writes are held,
  // writes the queue. Waits first while the line would take the backlog past the bound; a
  // line that waited is dropped if `dropWhenSet` (optional) was set meanwhile.
  void writeLine(std::int64_t channel, std::string_view message,
                 const std::atomic<bool>* dropWhenSet = nullptr);

  // While held, lines are only queued; release() writes what was queued meanwhile in one go.
  // Past the bound a thread whose line must wait writes the held lines itself, so that room
  // never depends on the holder, which may be waiting for that thread.
  // The reader holds writes while it hands out the calls of one read, so the answers of calls
  // that end meanwhile leave together instead of one write each. One holder at a time.
  void hold();
  void release();

  // Whether the backlog has reached the bound, or a line waits for room. Cheap: the reader
  // asks before every line.
  bool isFull() const { return full_.load(std::memory_order_acquire); }
  // Waits until the writer is no longer full. Not while holding writes.
  void waitUntilNotFull();
  // Bytes queued or being written.
  std::size_t backlog();
  // Lines waiting for room.
  std::size_t linesWaiting();

 private:
  // Writes `batch` and then whatever was queued meanwhile; the caller set writing_.
  void writeQueued(std::string batch);
  // Under the lock: `size` more bytes would take the backlog past the bound.
  bool wouldOverflowLocked(std::size_t size) const {
    return backlog_ != 0 && backlog_ + size > bound_;
  }
  bool isFullLocked() const { return backlog_ >= bound_ || linesWaiting_ != 0; }
  // Under the lock, after the backlog or the waiting lines changed: full_ follows, written only
  // when it changes.
  void updateFullLocked();

  int fd_;
  const std::size_t bound_;
  std::mutex mutex_;    // the write lock
  std::string queued_;  // guarded by mutex_
  // Guarded by mutex_: the buffer of the last write, emptied, for the next lines, so the two
  // buffers take turns instead of a new one for every write.
  std::string spare_;
  bool writing_ = false;          // guarded by mutex_: a thread is writing what it took
  bool held_ = false;             // guarded by mutex_
  std::thread::id holder_;        // guarded by mutex_: the thread that holds writes, while held_
  std::size_t backlog_ = 0;       // guarded by mutex_: queued_ and the batch being written
  std::size_t linesWaiting_ = 0;  // guarded by mutex_: lines waiting for room in writeLine
  std::size_t waiters_ = 0;       // guarded by mutex_: threads waiting on room_
  std::condition_variable room_;  // waiters for room, woken when a write ends
  // Set at the first failure; only the thread that set writing_ touches it.
  bool failed_ = false;
  // isFullLocked(), for the reader, on a line of its own: the threads that take the lock for
  // every line would otherwise take the reader's copy away each time.
  alignas(64) std::atomic<bool> full_{false};
};

}  // namespace native_bridge
