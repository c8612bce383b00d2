// GifEncodingError: the error of a GIF export.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::gif_encoding {

// Name "GifEncodingError"; the message is "Cannot write " + path (cannotWrite),
// "A frame does not fit the GIF: " + detail (unexpectedFrame) or "The GIF job is not valid: " +
// what is wrong (invalidJob: refused before any frame is asked for or any file is made).
class GifEncodingError : public native_bridge::JSConvertibleError {
 public:
  enum class Kind { kCannotWrite = 1, kUnexpectedFrame, kInvalidJob };

  static GifEncodingError cannotWrite(const std::string& path) {
    return GifEncodingError(Kind::kCannotWrite, path);
  }
  static GifEncodingError unexpectedFrame(const std::string& detail) {
    return GifEncodingError(Kind::kUnexpectedFrame, detail);
  }
  static GifEncodingError invalidJob(const std::string& detail) {
    return GifEncodingError(Kind::kInvalidJob, detail);
  }

  Kind kind() const { return kind_; }
  std::string name() const override { return "GifEncodingError"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  GifEncodingError(Kind kind, const std::string& text);

  Kind kind_;
  std::string message_;
};

}  // namespace halvard::gif_encoding
