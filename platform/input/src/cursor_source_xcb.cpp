#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>

#include <platform/input/CursorSource.h>
#include <platform/input/InputError.h>
#include <platform/x11/OpenConnection.h>

namespace platform::input {

std::uint64_t modifierFlagsFromXState(std::uint16_t state) {
  std::uint64_t flags = 0;
  if (state & XCB_MOD_MASK_LOCK) flags |= ModifierFlag::kCapsLock;
  if (state & XCB_MOD_MASK_SHIFT) flags |= ModifierFlag::kShift;
  if (state & XCB_MOD_MASK_CONTROL) flags |= ModifierFlag::kControl;
  if (state & XCB_MOD_MASK_1) flags |= ModifierFlag::kOption;
  if (state & XCB_MOD_MASK_4) flags |= ModifierFlag::kCommand;
  return flags;
}

namespace {

// The cursor image is read only after the server has told of a new cursor (XFixes cursor
// notifications on the root window): the image of every sample is the one read last, and a
// sample costs the one round trip of the pointer's position instead of two with the image's.
class XcbCursorSource final : public CursorSource {
 public:
  XcbCursorSource(xcb_connection_t* connection, xcb_window_t root, std::uint8_t xfixesEvents)
      : connection_(connection),
        root_(root),
        cursorNotify_(xfixesEvents + XCB_XFIXES_CURSOR_NOTIFY) {
    xcb_xfixes_select_cursor_input(connection_, root_,
                                   XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    xcb_flush(connection_);
  }
  ~XcbCursorSource() override { xcb_disconnect(connection_); }

  std::optional<CursorImage> currentCursor() override {
    // The notifications that came before the last reply (the pointer's, read just before) are
    // queued by now; one of a change after the image was read makes the next sample read again.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == cursorNotify_) changed_ = true;
      std::free(event);
    }
    if (changed_ || !image_) {
      changed_ = false;
      image_ = readCursor();
      if (!image_) changed_ = true;  // asked again at the next sample
    }
    return image_;
  }

  std::optional<PointerState> pointer() override {
    auto* reply =
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
    if (!reply) return std::nullopt;
    PointerState state{{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)},
                       modifierFlagsFromXState(reply->mask)};
    std::free(reply);
    return state;
  }

 private:
  std::optional<CursorImage> readCursor() {
    auto cookie = xcb_xfixes_get_cursor_image_and_name(connection_);
    auto* reply = xcb_xfixes_get_cursor_image_and_name_reply(connection_, cookie, nullptr);
    if (!reply) return std::nullopt;
    CursorImage image;
    image.width = reply->width;
    image.height = reply->height;
    image.hotspotX = reply->xhot;
    image.hotspotY = reply->yhot;
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_and_name_cursor_image(reply);
    int count = xcb_xfixes_get_cursor_image_and_name_cursor_image_length(reply);
    if (pixels && count > 0) image.argb.assign(pixels, pixels + count);
    const char* name = xcb_xfixes_get_cursor_image_and_name_name(reply);
    int nameLength = xcb_xfixes_get_cursor_image_and_name_name_length(reply);
    if (name && nameLength > 0) image.name.assign(name, static_cast<std::size_t>(nameLength));
    std::free(reply);
    return image;
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::uint8_t cursorNotify_;         // the event code of XFixes' cursor notification
  bool changed_ = false;              // a notification came since the image was read
  std::optional<CursorImage> image_;  // the image read last
};

}  // namespace

std::unique_ptr<CursorSource> CursorSource::connect(const char* display) {
  int screenNumber = 0;
  xcb_connection_t* connection = platform::x11::openConnection(display, &screenNumber);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    throw InputError(InputError::Code::noConnection,
                     platform::x11::connectionFailure("cannot connect to the X display"));
  }
  const auto* extension = xcb_get_extension_data(connection, &xcb_xfixes_id);
  if (!extension || !extension->present) {
    xcb_disconnect(connection);
    throw InputError(InputError::Code::missingExtension, "the X server offers no XFIXES");
  }
  auto* version = xcb_xfixes_query_version_reply(
      connection, xcb_xfixes_query_version(connection, 4, 0), nullptr);
  std::free(version);
  auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && iterator.rem; ++i) xcb_screen_next(&iterator);
  xcb_window_t root = iterator.data->root;
  return std::make_unique<XcbCursorSource>(connection, root, extension->first_event);
}

}  // namespace platform::input
