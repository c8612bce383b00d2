// ImageCodingError: a picture that would not encode, or bytes that would not decode.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::surfaces {

class ImageCodingError : public native_bridge::JSConvertibleError {
 public:
  explicit ImageCodingError(std::string message) : message_(std::move(message)) {}
  std::string name() const override { return "ImageCodingError"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace halvard::surfaces
