// openConnection: a connection to the X server as xcb_connect makes it, made so that the
// authority file cannot hang or slow it; connectionFailure: the message of a connection that
// failed, with why no authority file was used when none was.
//
//   int screenNumber = 0;
//   xcb_connection_t* c = platform::x11::openConnection(nullptr, &screenNumber);
//   if (xcb_connection_has_error(c)) {
//     xcb_disconnect(c);
//     throw std::runtime_error(platform::x11::connectionFailure("cannot connect to the X
//     display"));
//   }
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>

namespace platform::x11 {

// What xcb_connect(display, screenNumber) answers: a connection to `display` (DISPLAY when
// null), never null, to check with xcb_connection_has_error and end with xcb_disconnect; the
// display's screen number in *screenNumber when that is not null.
//
// The authority file is the one libxcb reads: $XAUTHORITY, else $HOME/.Xauthority. It is first
// opened without waiting and checked on the open descriptor. When it is a regular file of at
// most kMaxAuthorityFileBytes, libxcb reads it as it always does. Anything else (a FIFO nobody
// writes, a device, a socket, a folder, a file that cannot be opened or is larger than that, no
// file at all) counts as no authority file: the connection offers no authentication, which is
// what libxcb offers when it finds none, instead of reading what may never end or what takes
// seconds to read on every connection. An X server that takes clients without authentication,
// or by the local user's identity, still takes the connection.
xcb_connection_t* openConnection(const char* display, int* screenNumber);

// A real authority file holds a few entries of some dozens of bytes; libXau reads it whole on
// every connection.
inline constexpr std::uint64_t kMaxAuthorityFileBytes = std::uint64_t(1) << 20;

// Why openConnection offers the X server no authentication, for the user, whenever it uses no
// authority file:
//   "the X authority file /run/x/auth is not read (it is a FIFO, not a regular file), so no
//    authentication is offered to the X server"
//   "the X authority file /home/me/.Xauthority is not read (No such file or directory), so ..."
//   "no X authority file is read (neither XAUTHORITY nor HOME is set), so ..."
// Empty when the authority file is used.
std::string authorityFileNote();

// `message` (a connection that failed), followed by "; " and authorityFileNote() when there is
// one: the X server may have refused the connection for want of the authentication. When the
// last openConnection of this thread failed with no server listening for its display (no
// socket takes a connection), `message` alone: the authority file played no part.
std::string connectionFailure(std::string message);

}  // namespace platform::x11
