// DisplayRecorderError: why a display cannot be recorded; every case names a display.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace strovel {

class DisplayRecorderError : public std::runtime_error {
 public:
  enum class Code {
    notAvailableDisplay = 1,
    notActiveDisplay,
    notActiveIsMirrorOf,
    screenCaptureKitDidStopWithoutError,  // the older build's report of a stream that ended
  };
  DisplayRecorderError(Code code, std::uint32_t displayId = 0)
      : std::runtime_error(describe(code, displayId)), code_(code), displayId_(displayId) {}
  Code code() const { return code_; }
  // The configured display; for notActiveIsMirrorOf the display it mirrors.
  std::uint32_t displayId() const { return displayId_; }

  // "DisplayRecorderError.notActiveDisplay(5)", "DisplayRecorderError.screenCaptureKitDidStop
  // WithoutError".
  static std::string describe(Code code, std::uint32_t displayId) {
    if (code == Code::screenCaptureKitDidStopWithoutError) {
      return "DisplayRecorderError.screenCaptureKitDidStopWithoutError";
    }
    const char* name = code == Code::notAvailableDisplay ? "notAvailableDisplay"
                       : code == Code::notActiveDisplay  ? "notActiveDisplay"
                                                         : "notActiveIsMirrorOf";
    return std::string("DisplayRecorderError.") + name + "(" + std::to_string(displayId) + ")";
  }

 private:
  Code code_;
  std::uint32_t displayId_;
};

}  // namespace strovel
