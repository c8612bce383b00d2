// SystemAudioRecorderError: why system audio cannot be recorded.
#pragma once

#include <stdexcept>

namespace strovel {

class SystemAudioRecorderError : public std::runtime_error {
 public:
  enum class Code {
    noAvailableDisplay = 1,
    screenCaptureKitDidStopWithoutError,  // the older build's report of a stream that ended
  };
  explicit SystemAudioRecorderError(Code code)
      : std::runtime_error(code == Code::noAvailableDisplay
                               ? "SystemAudioRecorderError.noAvailableDisplay"
                               : "SystemAudioRecorderError.screenCaptureKitDidStopWithoutError"),
        code_(code) {}
  Code code() const { return code_; }
  friend bool operator==(const SystemAudioRecorderError& a, const SystemAudioRecorderError& b) {
    return a.code_ == b.code_;
  }

 private:
  Code code_;
};

}  // namespace strovel
