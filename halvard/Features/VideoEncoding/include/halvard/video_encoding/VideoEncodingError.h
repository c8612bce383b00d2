// VideoEncodingError: the error of a video export, raised by the group and its frame writers.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::video_encoding {

// Name "VideoEncodingError"; the message is the text (configuration), or the text after
// "Encoding the video failed: " (encoder) or "A frame does not fit the video: "
// (unexpectedFrame).
class VideoEncodingError : public native_bridge::JSConvertibleError {
 public:
  enum class Kind { kConfiguration = 1, kEncoder, kUnexpectedFrame };

  static VideoEncodingError configuration(std::string text) {
    return VideoEncodingError(Kind::kConfiguration, std::move(text));
  }
  static VideoEncodingError encoder(std::string text) {
    return VideoEncodingError(Kind::kEncoder, std::move(text));
  }
  static VideoEncodingError unexpectedFrame(std::string text) {
    return VideoEncodingError(Kind::kUnexpectedFrame, std::move(text));
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string name() const override { return "VideoEncodingError"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  VideoEncodingError(Kind kind, std::string text);

  Kind kind_;
  std::string text_;
  std::string message_;
};

}  // namespace halvard::video_encoding
