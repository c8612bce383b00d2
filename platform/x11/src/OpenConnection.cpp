#include "platform/x11/OpenConnection.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/files/FileError.h"
#include "platform/files/OpenFile.h"

namespace platform::x11 {
namespace {

namespace files = platform::files;

// The file libXau opens for libxcb: $XAUTHORITY as it is set (even empty), else
// $HOME/.Xauthority (no slash between for a home of one character, as for "/"); none without
// either.
std::optional<std::string> authorityFile() {
  if (const char* named = std::getenv("XAUTHORITY")) return std::string(named);
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  const bool oneCharacter = home[0] != '\0' && home[1] == '\0';
  return std::string(home) + (oneCharacter ? ".Xauthority" : "/.Xauthority");
}

struct Authority {
  bool readable = false;  // a regular file, for libxcb to read
  std::string note;       // why a file that is there is passed over; empty otherwise
};

// Opens the authority file without waiting on it (a FIFO, a device) and checks what it is on the
// open descriptor.
Authority authority() {
  const std::optional<std::string> file = authorityFile();
  if (!file) return {};
  try {
    files::openRegularFile(*file);
    return {true, {}};
  } catch (const files::FileError& e) {
    if (e.kind() == files::FileError::Kind::system && (e.code() == ENOENT || e.code() == ENOTDIR))
      return {};
    return {false, "the X authority file " + *file + " is not read (" + e.what() +
                       "), so no authentication is offered to the X server"};
  }
}

}  // namespace

xcb_connection_t* openConnection(const char* display, int* screenNumber) {
  if (authority().readable) return xcb_connect(display, screenNumber);
  xcb_auth_info_t none{0, nullptr, 0, nullptr};
  return xcb_connect_to_display_with_auth_info(display, &none, screenNumber);
}

std::string authorityFileNote() { return authority().note; }

std::string connectionFailure(std::string message) {
  const std::string note = authorityFileNote();
  if (!note.empty()) message += "; " + note;
  return message;
}

}  // namespace platform::x11
