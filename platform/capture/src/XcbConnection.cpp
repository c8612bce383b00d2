/*
 * Opens the X connection, picks the screen the display name selects, and looks up atoms on it.
 */
#include "XcbConnection.h"

#include <cstring>

#include <platform/capture/CaptureError.h>
#include <platform/x11/OpenConnection.h>

namespace platform::capture {

XcbConnection::XcbConnection() {
  int screenNumber = 0;
  connection_ = platform::x11::openConnection(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection_)) {
    // A throwing constructor skips the destructor, so the failed connection is released here.
    xcb_disconnect(connection_);
    const char* name = std::getenv("DISPLAY");
    throw CaptureError(
        CaptureError::Code::noConnection,
        platform::x11::connectionFailure(std::string("cannot connect to the X server ") +
                                         (name ? name : "(unset)")));
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // Screen number 1 takes one step from the first root.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  screen_ = it.data;
  if (!screen_) {
    xcb_disconnect(connection_);
    throw CaptureError(CaptureError::Code::noConnection, "the X server has no screen");
  }
}

xcb_atom_t XcbConnection::atom(const char* name) const {
  // The 1 asks for existing atoms only: a name unknown to the server gives XCB_ATOM_NONE, as does
  // a failed request.
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 1, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace platform::capture
