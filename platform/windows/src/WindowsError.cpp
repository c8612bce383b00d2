/*
 * Puts the code's name before the detail in what(), as in "noConnection: the EWMH atoms cannot be
 * read", and keeps the code itself for callers that branch on it.
 */
#include <platform/windows/WindowsError.h>

namespace platform::windows {

WindowsError::WindowsError(Code code, const std::string& detail)
    : std::runtime_error(std::string(name(code)) + ": " + detail), code_(code) {}

const char* WindowsError::name(Code code) {
  switch (code) {
    case Code::noConnection:
      return "noConnection";
    case Code::noWindowManager:
      return "noWindowManager";
  }
  return "unknown";
}

}  // namespace platform::windows
