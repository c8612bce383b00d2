#include "LineWriter.h"

#include <string>

#include "FdWriter.h"

namespace native_bridge {

void LineWriter::writeLine(std::int64_t channel, std::string_view message) {
  std::string line = std::to_string(channel);
  line.reserve(line.size() + message.size() + 2);
  line.push_back('\t');
  line.append(message);
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  writeAll(fd_, line);
}

}  // namespace native_bridge
