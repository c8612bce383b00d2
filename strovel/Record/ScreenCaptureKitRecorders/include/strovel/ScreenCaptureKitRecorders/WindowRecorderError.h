// WindowRecorderError: why a window cannot be recorded.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace strovel {

class WindowRecorderError : public std::runtime_error {
 public:
  enum class Code {
    notAvailableWindow = 1,               // not in the on-screen window list, or not shareable
    couldNotFindDisplay,                  // no active display holds the window's origin
    screenCaptureKitDidStopWithoutError,  // the older build's report of a stream that ended
  };
  static WindowRecorderError notAvailableWindow(std::uint32_t windowId) {
    return WindowRecorderError(
        Code::notAvailableWindow,
        "WindowRecorderError.notAvailableWindow(" + std::to_string(windowId) + ")", windowId);
  }
  static WindowRecorderError couldNotFindDisplay() {
    return WindowRecorderError(Code::couldNotFindDisplay, "WindowRecorderError.couldNotFindDisplay",
                               0);
  }
  static WindowRecorderError screenCaptureKitDidStopWithoutError() {
    return WindowRecorderError(Code::screenCaptureKitDidStopWithoutError,
                               "WindowRecorderError.screenCaptureKitDidStopWithoutError", 0);
  }
  Code code() const { return code_; }
  std::uint32_t windowId() const { return windowId_; }  // notAvailableWindow only

 private:
  WindowRecorderError(Code code, const std::string& text, std::uint32_t windowId)
      : std::runtime_error(text), code_(code), windowId_(windowId) {}
  Code code_;
  std::uint32_t windowId_;
};

}  // namespace strovel
