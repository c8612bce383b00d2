// The X screen saver suspended through the MIT-SCREEN-SAVER extension (1.1): the server keeps
// neither blanking nor powering the monitor down while a client holds a suspension, and drops
// the suspension when that client goes.
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <stdexcept>

#include <platform/x11/OpenConnection.h>

#include "Holds.h"

namespace platform::power {
namespace {

// Owns the connection, which must already carry a suspension.
class ScreenSaverHold final : public Hold {
 public:
  explicit ScreenSaverHold(xcb_connection_t* connection) : connection_(connection) {}
  ~ScreenSaverHold() override {
    xcb_screensaver_suspend(connection_, 0);
    // Requests are buffered by xcb; the flush sends the resume before the connection closes.
    xcb_flush(connection_);
    xcb_disconnect(connection_);
  }

 private:
  xcb_connection_t* connection_;
};

}  // namespace

std::unique_ptr<Hold> suspendScreenSaver() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) throw std::runtime_error("no X display");
  xcb_connection_t* c = platform::x11::openConnection(display, nullptr);
  // Until a ScreenSaverHold takes the connection over, each failure has to close it here.
  auto fail = [c](const std::string& why) {
    xcb_disconnect(c);
    throw std::runtime_error(why);
  };
  if (xcb_connection_has_error(c))
    fail(platform::x11::connectionFailure(std::string("cannot connect to X display ") + display));
  // This reply belongs to xcb's cache and must not be freed, unlike the version reply below.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_screensaver_id);
  if (!extension || !extension->present) fail("the X server has no screen saver extension");
  auto* version = xcb_screensaver_query_version_reply(
      c,
      xcb_screensaver_query_version(c, XCB_SCREENSAVER_MAJOR_VERSION,
                                    XCB_SCREENSAVER_MINOR_VERSION),
      nullptr);
  // Version 1.0 fails, 1.1 and 2.0 pass; a null reply counts as not suspendable.
  const bool suspendable =
      version && (version->server_major_version > 1 ||
                  (version->server_major_version == 1 && version->server_minor_version >= 1));
  // Freed before the test, because fail() throws.
  std::free(version);
  if (!suspendable) fail("the X server's screen saver cannot be suspended");
  // The checked request waits for the server's verdict and gives null on success, so a hold is
  // returned only once the suspension was accepted.
  if (xcb_generic_error_t* error = xcb_request_check(c, xcb_screensaver_suspend_checked(c, 1))) {
    std::free(error);
    fail("the X server refused to suspend its screen saver");
  }
  return std::make_unique<ScreenSaverHold>(c);
}

}  // namespace platform::power
