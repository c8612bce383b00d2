// MaskTrackingError: the maskTracking group's error, a mask without a frame to compare with.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::mask_tracking {

class MaskTrackingError : public native_bridge::JSConvertibleError {
 public:
  // "No frame at <timeMs> ms of <path> to compare with".
  static MaskTrackingError noReferenceFrame(const std::string& path, double timeMs);

  std::string name() const override { return "MaskTrackingError"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  explicit MaskTrackingError(std::string message) : message_(std::move(message)) {}
  std::string message_;
};

// The shortest decimal that reads back as `ms`, with at least one digit after the point.
std::string millisecondsText(double ms);

}  // namespace halvard::mask_tracking
