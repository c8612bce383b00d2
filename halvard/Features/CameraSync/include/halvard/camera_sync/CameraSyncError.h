// CameraSyncError: the cameraSync group's error: a file that cannot be measured, with the
// failure underneath.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::camera_sync {

// Built through unreadable(), since the constructor is private. The bare description stays
// available beside the full message.
class CameraSyncError : public native_bridge::JSConvertibleError {
 public:
  static CameraSyncError unreadable(std::string description) {
    return CameraSyncError(std::move(description));
  }

  const std::string& description() const noexcept { return description_; }
  std::string name() const override { return "CameraSyncError"; }
  std::string message() const override { return message_; }
  // The pointer refers to the stored string, so it is valid only as long as this error object
  // lives.
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  explicit CameraSyncError(std::string description)
      : description_(std::move(description)),
        message_("Cannot measure the camera delay: " + description_) {}

  // Must stay declared before message_: members are initialised in declaration order, and message_
  // is built from this one after the parameter has been moved away.
  std::string description_;
  std::string message_;
};

}  // namespace halvard::camera_sync
