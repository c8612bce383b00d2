// How a scan speaks outward besides its result: progress through the process's hook, the fatal
// stop for failures deep in decoding, and the scan's error as the application sees it.
#pragma once

#include <native_bridge/JSConvertibleError.h>
#include <platform/json/Value.h>

#include <functional>
#include <mutex>
#include <string>

namespace halvard::sensitive_data {

class SensitiveDataScanError : public native_bridge::JSConvertibleError {
 public:
  explicit SensitiveDataScanError(std::string message) : message_(std::move(message)) {}
  std::string name() const override { return "SensitiveDataScanError"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The process's progress hook; does nothing until a scan sets it. Set it only while no scan
// runs; it is called under outputLock().
std::function<void(double)>& reportProgress();
std::mutex& outputLock();

// Passes the "progress" of a {"type": "progress", "progress": <real>} message to the hook;
// every other message (an integer progress among them) is dropped.
void printJSON(const platform::json::Object& message);

// Logs "Sensitive data scan failed: <message>", writes it to standard error in one write and
// ends the process at once with status 1 (no static destructors run under live workers).
[[noreturn]] void fail(const std::string& message);

}  // namespace halvard::sensitive_data
