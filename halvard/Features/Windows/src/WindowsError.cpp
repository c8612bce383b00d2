/*
 * Builds the message of a window error once, at construction, from the failure code and the
 * window's id, and keeps both beside it for the code that catches it.
 */
#include "halvard/windows/WindowsError.h"

namespace halvard::windows {

WindowsError::WindowsError(Code code, std::int64_t id) : code_(code), id_(id) {
  const std::string number = std::to_string(id);
  switch (code) {
    case Code::kNotFound:
      message_ = "No window " + number + " is on screen";
      break;
    case Code::kNoAccessibility:
      message_ = "Window " + number +
                 " cannot be reached through Accessibility (is the permission granted?)";
      break;
    case Code::kRefused:
      message_ = "Window " + number + " refused the change";
      break;
  }
}

}  // namespace halvard::windows
