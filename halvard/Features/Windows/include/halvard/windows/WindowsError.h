// WindowsError: why the windows group could not act on a window, with the window's id.
#pragma once

#include <cstdint>
#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::windows {

// An error made through the three factories, since the constructor is private; their braced
// returns need it to stay non-explicit.
class WindowsError : public native_bridge::JSConvertibleError {
 public:
  // The values run 1, 2, 3. CapturableWindowLister::accessibilityWindow() throws the first two,
  // Windows::resizeWindow() the third.
  enum class Code { kNotFound = 1, kNoAccessibility, kRefused };

  static WindowsError notFound(std::int64_t id) { return {Code::kNotFound, id}; }
  static WindowsError noAccessibility(std::int64_t id) { return {Code::kNoAccessibility, id}; }
  static WindowsError refused(std::int64_t id) { return {Code::kRefused, id}; }

  Code code() const { return code_; }
  std::int64_t windowId() const { return id_; }
  std::string name() const override { return "WindowsError"; }
  std::string message() const override { return message_; }
  // The pointer is into message_, so it is good only while this error lives.
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  WindowsError(Code code, std::int64_t id);
  Code code_;
  std::int64_t id_;
  std::string message_;
};

}  // namespace halvard::windows
