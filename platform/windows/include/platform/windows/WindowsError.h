// WindowsError: why the desktop's windows cannot be read.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::windows {

class WindowsError : public std::runtime_error {
 public:
  enum class Code {
    noConnection = 1,  // the X server cannot be reached
    noWindowManager,   // the window manager publishes no EWMH atoms
  };
  WindowsError(Code code, const std::string& detail);
  Code code() const { return code_; }
  static const char* name(Code code);

 private:
  Code code_;
};

}  // namespace platform::windows
