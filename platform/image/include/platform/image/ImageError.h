// ImageError: the failures of image encoding and decoding.
#pragma once

#include <exception>
#include <string>

namespace platform::image {

class ImageError : public std::exception {
 public:
  enum class Code {
    kInvalidBitmap = 1,  // a bitmap or option the encoders cannot take
    kEncodeFailed,       // the codec library gave up while writing
    kDecodeFailed,       // bytes that are not a picture of a known type, or are damaged
  };
  ImageError(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Code code_;
  std::string message_;
};

}  // namespace platform::image
