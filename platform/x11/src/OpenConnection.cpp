#include "platform/x11/OpenConnection.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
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
  bool readable = false;  // a regular file of a sane size, for libxcb to read
  std::string note;       // why no authority file is used; empty when one is
};

std::string withoutAuthentication(const std::string& clause) {
  return clause + ", so no authentication is offered to the X server";
}

// Opens the authority file without waiting on it (a FIFO, a device) and checks what it is on the
// open descriptor, and how large.
Authority authority() {
  const std::optional<std::string> file = authorityFile();
  if (!file) {
    return {false, withoutAuthentication(
                       "no X authority file is read (neither XAUTHORITY nor HOME is set)")};
  }
  if (file->empty()) {
    return {false, withoutAuthentication("no X authority file is read (XAUTHORITY is empty)")};
  }
  try {
    const files::FileDescriptor open = files::openRegularFile(*file);
    struct stat st;
    if (::fstat(open.get(), &st) != 0) throw files::FileError::system(errno);
    // libXau reads the whole file, entry by entry, on every connection.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxAuthorityFileBytes) {
      throw files::FileError::tooLarge(kMaxAuthorityFileBytes);
    }
    return {true, {}};
  } catch (const files::FileError& e) {
    return {false, withoutAuthentication("the X authority file " + *file + " is not read (" +
                                         e.what() + ")")};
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
