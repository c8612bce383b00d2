/*
 * Sends a log line to the connection bound to the current task, or to standard error when none is
 * bound.
 */
#include <native_bridge/NativeBridgeLog.h>

#include <string>

#include <native_bridge/Connection.h>

#include "FdWriter.h"

namespace native_bridge {

const platform::concurrency::TaskLocal<std::shared_ptr<Connection>>& NativeBridgeLog::connection() {
  static const platform::concurrency::TaskLocal<std::shared_ptr<Connection>> key;
  return key;
}

void NativeBridgeLog::write(std::string_view level, std::string_view message) {
  if (std::shared_ptr<Connection> target = connection().get()) {
    target->sendLog(level, message);
    return;
  }
  std::string line;
  // The 4 covers the brackets, the space and the newline: "info" and "ok" make 4 + 2 + 4 = 10
  // bytes.
  line.reserve(level.size() + message.size() + 4);
  line.append("[").append(level).append("] ").append(message).append("\n");
  writeAll(2, line);
}

}  // namespace native_bridge
