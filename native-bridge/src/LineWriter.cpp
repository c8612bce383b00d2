#include "LineWriter.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include <native_bridge/BriefLock.h>

#include "FdWriter.h"

namespace native_bridge {

namespace {
// A buffer that grew past this for a large line is let go rather than kept for small ones.
constexpr std::size_t kMaxKeptCapacity = 1 << 20;
}  // namespace

void LineWriter::writeLine(std::int64_t channel, std::string_view message,
                           const std::atomic<bool>* dropWhenSet) {
  char digits[24];
  char* digitsEnd = std::to_chars(digits, digits + sizeof digits, channel).ptr;
  const std::size_t size = static_cast<std::size_t>(digitsEnd - digits) + message.size() + 2;
  std::string batch;
  {
    std::unique_lock lock = briefUniqueLock(mutex_);
    if (wouldOverflowLocked(size) && !(held_ && holder_ == std::this_thread::get_id())) {
      ++waiters_;
      ++linesWaiting_;
      updateFullLocked();
      while (wouldOverflowLocked(size)) {
        if (!writing_ && !queued_.empty()) {
          // Lines held and nobody writing: this thread writes them, so that room never waits
          // on the holder (which may itself be waiting for this thread).
          writing_ = true;
          batch.swap(queued_);
          queued_.swap(spare_);
          lock.unlock();
          writeQueued(std::move(batch));
          batch = std::string();
          lock.lock();
          continue;
        }
        room_.wait(lock);
      }
      --linesWaiting_;
      --waiters_;
      const bool drop = dropWhenSet != nullptr && dropWhenSet->load(std::memory_order_acquire);
      if (!drop) backlog_ += size;
      updateFullLocked();
      // The reader may wait for no line to wait.
      if (waiters_ != 0) room_.notify_all();
      if (drop) return;
    } else {
      backlog_ += size;
      if (backlog_ >= bound_) updateFullLocked();
    }
    queued_.append(digits, digitsEnd).append(1, '\t').append(message).append(1, '\n');
    if (writing_ || held_) return;  // the writing thread or release() takes this line
    writing_ = true;
    batch.swap(queued_);
    queued_.swap(spare_);
  }
  writeQueued(std::move(batch));
}

void LineWriter::hold() {
  BriefLockGuard lock(mutex_);
  held_ = true;
  holder_ = std::this_thread::get_id();
}

void LineWriter::release() {
  std::string batch;
  {
    BriefLockGuard lock(mutex_);
    held_ = false;
    if (writing_ || queued_.empty()) return;
    writing_ = true;
    batch.swap(queued_);
    queued_.swap(spare_);
  }
  writeQueued(std::move(batch));
}

void LineWriter::waitUntilNotFull() {
  std::unique_lock lock(mutex_);
  ++waiters_;
  room_.wait(lock, [&] { return !isFullLocked(); });
  --waiters_;
}

std::size_t LineWriter::backlog() {
  std::lock_guard lock(mutex_);
  return backlog_;
}

std::size_t LineWriter::linesWaiting() {
  std::lock_guard lock(mutex_);
  return linesWaiting_;
}

void LineWriter::updateFullLocked() {
  const bool full = isFullLocked();
  if (full_.load(std::memory_order_relaxed) != full) full_.store(full, std::memory_order_release);
}

void LineWriter::writeQueued(std::string batch) {
  for (;;) {
    if (!failed_ && !writeAll(fd_, batch)) {
      const int error = errno;
      failed_ = true;
      writeAll(2, "[error] Lines could not be written to file descriptor " + std::to_string(fd_) +
                      " (" + std::strerror(error) + "); the lines that follow are dropped\n");
    }
    const std::size_t done = batch.size();
    batch.clear();
    if (batch.capacity() > kMaxKeptCapacity) batch = std::string();
    std::unique_lock lock = briefUniqueLock(mutex_);
    // Written or dropped, the batch no longer counts.
    backlog_ -= done;
    updateFullLocked();
    if (waiters_ != 0) room_.notify_all();
    if (queued_.empty()) {
      writing_ = false;
      spare_.swap(batch);
      return;
    }
    batch.swap(queued_);
  }
}

}  // namespace native_bridge
