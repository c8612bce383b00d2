#include "platform/x11/OpenConnection.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Whether an X server listens for `display` (DISPLAY when null): on this machine, one of the
// sockets libxcb tries (the abstract one, then the one in /tmp/.X11-unix) takes a connection; a
// server on another host is taken to listen. A display name that does not parse has none.
bool serverListens(const char* display) {
  char* host = nullptr;
  int number = 0, screen = 0;
  if (!xcb_parse_display(display, &host, &number, &screen)) return false;
  const std::string hostName = host ? host : "";
  std::free(host);
  if (!hostName.empty() && hostName != "unix") return true;
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  for (const bool abstract : {true, false}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    char* at = address.sun_path + (abstract ? 1 : 0);
    std::memcpy(at, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: as before, the note goes with the failure
    const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    // EAGAIN: a server that has more connections waiting than it takes at once.
    const bool listens = connected == 0 || errno == EAGAIN;
    ::close(fd);
    if (listens) return true;
  }
  return false;
}

// Whether a server took this thread's last connection that failed, before it failed; none
// after a connection that did not fail (or before any).
thread_local std::optional<bool> lastFailureReachedServer;

}  // namespace

xcb_connection_t* openConnection(const char* display, int* screenNumber) {
  xcb_connection_t* c = nullptr;
  if (authority().readable) {
    c = xcb_connect(display, screenNumber);
  } else {
    xcb_auth_info_t none{0, nullptr, 0, nullptr};
    c = xcb_connect_to_display_with_auth_info(display, &none, screenNumber);
  }
  if (xcb_connection_has_error(c)) {
    lastFailureReachedServer = serverListens(display);
  } else {
    lastFailureReachedServer.reset();
  }
  return c;
}

std::string authorityFileNote() { return authority().note; }

std::string connectionFailure(std::string message) {
  // With no server there, the authority file played no part in the failure.
  if (lastFailureReachedServer == false) return message;
  const std::string note = authorityFileNote();
  if (!note.empty()) message += "; " + note;
  return message;
}

}  // namespace platform::x11
