// SilenceError: the silence group's error, a bad option with its fixed message.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::silence {

class SilenceError : public native_bridge::JSConvertibleError {
 public:
  static SilenceError invalidOption(std::string text) { return SilenceError(std::move(text)); }

  std::string name() const override { return "SilenceError"; }
  std::string message() const override { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  explicit SilenceError(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace halvard::silence
