#include <platform/input/InputError.h>

namespace platform::input {

InputError::InputError(Code code, const std::string& detail)
    : std::runtime_error(std::string(name(code)) + ": " + detail), code_(code) {}

const char* InputError::name(Code code) {
  switch (code) {
    case Code::noConnection:
      return "noConnection";
    case Code::missingExtension:
      return "missingExtension";
    case Code::tapFailed:
      return "tapFailed";
    case Code::keymapFailed:
      return "keymapFailed";
  }
  return "unknown";
}

}  // namespace platform::input
