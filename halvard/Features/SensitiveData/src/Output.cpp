#include <halvard/sensitive_data/Output.h>
#include <native_bridge/NativeBridgeLog.h>
#include <unistd.h>

namespace halvard::sensitive_data {

std::function<void(double)>& reportProgress() {
  static std::function<void(double)> hook = [](double) {};
  return hook;
}

std::mutex& outputLock() {
  static std::mutex lock;
  return lock;
}

void printJSON(const platform::json::Object& message) {
  if (message.empty()) return;
  const platform::json::Value* type = message.find("type");
  if (!type || !type->isString() || type->asString() != "progress") return;
  const platform::json::Value* progress = message.find("progress");
  if (!progress || progress->kind() != platform::json::Value::Kind::kDouble) return;
  std::lock_guard hold(outputLock());
  if (reportProgress()) reportProgress()(progress->asDouble());
}

void fail(const std::string& message) {
  // Two threads may fail at once (a reader and a recognizer): the first one's lines are the
  // process's last, and the other waits here for the exit.
  static std::mutex failing;
  failing.lock();
  const std::string line = "Sensitive data scan failed: " + message;
  native_bridge::NativeBridgeLog::error(line);
  const std::string out = line + "\n";
  size_t written = 0;
  while (written < out.size()) {
    const ssize_t n = ::write(STDERR_FILENO, out.data() + written, out.size() - written);
    if (n <= 0) break;
    written += size_t(n);
  }
  ::_exit(1);
}

}  // namespace halvard::sensitive_data
