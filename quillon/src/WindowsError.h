// WindowsError: why the windows group could not give a window its looks.
#pragma once

#include <cstdint>
#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace quillon {

// The constructor is private, so new errors come from the two factories, which keep each code
// together with its message.
class WindowsError : public native_bridge::JSConvertibleError {
 public:
  // Counting starts at 1, which makes kNoGlass 2 and leaves 0 for neither.
  enum class Code { kNotFound = 1, kNoGlass };

  static WindowsError notFound(std::int64_t windowNumber) {
    return WindowsError(Code::kNotFound, "The app has no window " + std::to_string(windowNumber));
  }
  static WindowsError noGlass() {
    return WindowsError(Code::kNoGlass, "This macOS has no Liquid Glass, which came with macOS 26");
  }

  Code code() const { return code_; }
  std::string name() const override { return "WindowsError"; }
  std::string message() const override { return message_; }
  // The pointer leads into message_, so it must not be kept longer than the exception object.
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  WindowsError(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  Code code_;
  std::string message_;
};

}  // namespace quillon
