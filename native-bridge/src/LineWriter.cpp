#include "LineWriter.h"

#include "FdWriter.h"

namespace native_bridge {

void LineWriter::writeLine(std::int64_t channel, std::string_view message) {
  std::string batch;
  {
    std::lock_guard lock(mutex_);
    queued_.append(std::to_string(channel)).append("\t").append(message).append("\n");
    if (writing_ || held_) return;  // the writing thread or release() takes this line
    writing_ = true;
    batch.swap(queued_);
  }
  writeQueued(std::move(batch));
}

void LineWriter::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void LineWriter::release() {
  std::string batch;
  {
    std::lock_guard lock(mutex_);
    held_ = false;
    if (writing_ || queued_.empty()) return;
    writing_ = true;
    batch.swap(queued_);
  }
  writeQueued(std::move(batch));
}

void LineWriter::writeQueued(std::string batch) {
  for (;;) {
    writeAll(fd_, batch);
    batch.clear();
    std::lock_guard lock(mutex_);
    if (queued_.empty()) {
      writing_ = false;
      return;
    }
    batch.swap(queued_);
  }
}

}  // namespace native_bridge
