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

void LineWriter::writeLine(std::int64_t channel, std::string_view message) {
  char digits[24];
  char* digitsEnd = std::to_chars(digits, digits + sizeof digits, channel).ptr;
  std::string batch;
  {
    BriefLockGuard lock(mutex_);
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

void LineWriter::writeQueued(std::string batch) {
  for (;;) {
    if (!failed_ && !writeAll(fd_, batch)) {
      const int error = errno;
      failed_ = true;
      writeAll(2, "[error] Lines could not be written to file descriptor " + std::to_string(fd_) +
                      " (" + std::strerror(error) + "); the lines that follow are dropped\n");
    }
    batch.clear();
    if (batch.capacity() > kMaxKeptCapacity) batch = std::string();
    BriefLockGuard lock(mutex_);
    if (queued_.empty()) {
      writing_ = false;
      spare_.swap(batch);
      return;
    }
    batch.swap(queued_);
  }
}

}  // namespace native_bridge
