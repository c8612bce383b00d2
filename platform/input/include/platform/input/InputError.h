// InputError: why the desktop's input or cursor cannot be read.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::input {

class InputError : public std::runtime_error {
 public:
  enum class Code {
    noConnection = 1,  // the X server cannot be reached
    missingExtension,  // RECORD, XFIXES or XKB is not offered
    tapFailed,         // the server refused the recording context
    keymapFailed,      // the keyboard's keymap cannot be read
  };
  InputError(Code code, const std::string& detail);
  Code code() const { return code_; }
  static const char* name(Code code);

 private:
  Code code_;
};

}  // namespace platform::input
