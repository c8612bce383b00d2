#include "LineWriter.h"

#include "FdWriter.h"

namespace native_bridge {

void LineWriter::writeLine(std::int64_t channel, std::string_view message) {
  std::string batch;
  {
    std::lock_guard lock(mutex_);
    queued_.append(std::to_string(channel)).append("\t").append(message).append("\n");
    if (writing_) return;  // the writing thread takes this line with its next batch
    writing_ = true;
    batch.swap(queued_);
  }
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
