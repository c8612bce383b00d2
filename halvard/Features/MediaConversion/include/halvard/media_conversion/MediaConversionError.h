// MediaConversionError: the mediaConversion group's error: a source without video, or a failed
// conversion or flattening with its detail.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::media_conversion {

class MediaConversionError : public native_bridge::JSConvertibleError {
 public:
  enum class Kind { noVideo = 1, failed };

  static MediaConversionError noVideo(std::string path) {
    return MediaConversionError(Kind::noVideo, std::move(path));
  }
  static MediaConversionError failed(std::string detail) {
    return MediaConversionError(Kind::failed, std::move(detail));
  }

  Kind kind() const noexcept { return kind_; }
  // The source's path (noVideo) or the failure's detail (failed).
  const std::string& text() const noexcept { return text_; }

  std::string name() const override { return "MediaConversionError"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  MediaConversionError(Kind kind, std::string text)
      : kind_(kind),
        text_(std::move(text)),
        message_(kind_ == Kind::noVideo ? text_ + " has no video"
                                        : "Converting the video failed: " + text_) {}

  Kind kind_;
  std::string text_;
  std::string message_;
};

}  // namespace halvard::media_conversion
