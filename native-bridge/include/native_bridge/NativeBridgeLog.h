// NativeBridgeLog: the bridge's log; lines go to the calling client during a call, else stderr.
#pragma once

#include <memory>
#include <string_view>

#include <platform/concurrency/TaskLocal.h>

namespace native_bridge {

class Connection;

// While a call's or an effect's task runs (and tasks started from it), and while abort handlers
// run, the log connection is set and a line becomes a {"t":"log",...} message to that client
// (dropped if it has closed). Anywhere else it is written to standard error as
// "[<level>] <message>\n" in one write.
//
//   NativeBridgeLog::info("Opened " + path);
class NativeBridgeLog {
 public:
  static void info(std::string_view message) { write("info", message); }
  static void error(std::string_view message) { write("error", message); }
  static void write(std::string_view level, std::string_view message);

  // The per-task log connection.
  static const platform::concurrency::TaskLocal<std::shared_ptr<Connection>>& connection();
};

}  // namespace native_bridge
