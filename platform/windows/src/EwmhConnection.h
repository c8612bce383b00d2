// EwmhConnection: one xcb connection with its EWMH atoms, and the window facts read through it.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/LegacyText.h>
#include <platform/windows/Rect.h>
#include <platform/windows/WindowsError.h>
#include <platform/x11/OpenConnection.h>

namespace platform::windows {

// One connection with its EWMH atoms.
struct EwmhConnection {
  xcb_connection_t* xcb = nullptr;
  xcb_ewmh_connection_t ewmh{};
  xcb_window_t root = 0;
  xcb_atom_t frameExtents = XCB_ATOM_NONE;
  xcb_atom_t compoundText = XCB_ATOM_NONE;

  std::string displayName;  // as named, else $DISPLAY, else "(unset)"

  explicit EwmhConnection(const char* display) {
    const char* named = display != nullptr ? display : std::getenv("DISPLAY");
    displayName = named != nullptr ? named : "(unset)";
    int screenNumber = 0;
    xcb = platform::x11::openConnection(display, &screenNumber);
    if (xcb_connection_has_error(xcb)) {
      xcb_disconnect(xcb);
      throw WindowsError(WindowsError::Code::noConnection,
                         platform::x11::connectionFailure(
                             std::string("cannot open the X display ") + displayName));
    }
    auto* cookies = xcb_ewmh_init_atoms(xcb, &ewmh);
    if (!xcb_ewmh_init_atoms_replies(&ewmh, cookies, nullptr)) {
      xcb_disconnect(xcb);
      throw WindowsError(WindowsError::Code::noConnection, "the EWMH atoms cannot be read");
    }
    root = ewmh.screens[screenNumber]->root;
    frameExtents = intern("_NET_FRAME_EXTENTS");
    compoundText = intern("COMPOUND_TEXT");
  }
  ~EwmhConnection() {
    xcb_ewmh_connection_wipe(&ewmh);
    xcb_disconnect(xcb);
  }
  EwmhConnection(const EwmhConnection&) = delete;
  EwmhConnection& operator=(const EwmhConnection&) = delete;

  // Whether the server went away or dropped this connection.
  bool isLost() const { return xcb_connection_has_error(xcb) != 0; }
  // WindowsError(noConnection) naming the display, for a connection that was lost.
  WindowsError lost() const {
    return WindowsError(WindowsError::Code::noConnection,
                        "the connection to the X display " + displayName + " was lost");
  }
  // Throws lost() once the connection is lost: what was read through it since may be missing.
  void throwIfLost() const {
    if (isLost()) throw lost();
  }

 private:
  xcb_atom_t intern(std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        xcb, xcb_intern_atom(xcb, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  }
};

// The two properties a title is read from, asked for together so that the titles of many
// windows share one round trip.
struct TitleRequest {
  xcb_get_property_cookie_t name;
  xcb_get_property_cookie_t legacyName;
};

inline TitleRequest requestTitle(EwmhConnection& c, xcb_window_t window) {
  return {xcb_ewmh_get_wm_name(&c.ewmh, window), xcb_icccm_get_wm_name(c.xcb, window)};
}

// _NET_WM_NAME, else WM_NAME; none without either. Takes both answers.
inline std::optional<std::string> title(EwmhConnection& c, TitleRequest request) {
  xcb_ewmh_get_utf8_strings_reply_t name;
  if (xcb_ewmh_get_wm_name_reply(&c.ewmh, request.name, &name, nullptr)) {
    xcb_discard_reply(c.xcb, request.legacyName.sequence);
    std::string text(name.strings, name.strings_len);
    xcb_ewmh_get_utf8_strings_reply_wipe(&name);
    return text;
  }
  xcb_icccm_get_text_property_reply_t legacy;
  if (xcb_icccm_get_wm_name_reply(c.xcb, request.legacyName, &legacy, nullptr)) {
    // Older clients keep WM_NAME in STRING or COMPOUND_TEXT rather than UTF8_STRING.
    std::string_view bytes(legacy.name, legacy.name_len);
    std::string text = legacy.encoding == c.ewmh.UTF8_STRING ? std::string(bytes)
                       : legacy.encoding == c.compoundText   ? json::utf8FromCompoundText(bytes)
                                                             : json::utf8FromStringProperty(bytes);
    xcb_icccm_get_text_property_reply_wipe(&legacy);
    return text;
  }
  return std::nullopt;
}

inline std::optional<std::string> title(EwmhConnection& c, xcb_window_t window) {
  return title(c, requestTitle(c, window));
}

// The _NET_WM_PID of each window, in their order (0 where it cannot be read): all asked for
// before the first answer is taken.
inline std::vector<std::uint32_t> processIds(EwmhConnection& c, const xcb_window_t* windows,
                                             std::uint32_t count) {
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    cookies.push_back(xcb_ewmh_get_wm_pid(&c.ewmh, windows[i]));
  }
  std::vector<std::uint32_t> pids(count, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!xcb_ewmh_get_wm_pid_reply(&c.ewmh, cookies[i], &pids[i], nullptr)) pids[i] = 0;
  }
  return pids;
}

// The class part of WM_CLASS, from the answer to xcb_icccm_get_wm_class(); none without one.
inline std::optional<std::string> windowClass(EwmhConnection& c,
                                              xcb_get_property_cookie_t request) {
  xcb_icccm_get_wm_class_reply_t reply;
  if (!xcb_icccm_get_wm_class_reply(c.xcb, request, &reply, nullptr)) return std::nullopt;
  std::optional<std::string> result;
  if (reply.class_name && *reply.class_name) {
    result = json::utf8FromStringProperty(reply.class_name);  // WM_CLASS is a STRING
  }
  xcb_icccm_get_wm_class_reply_wipe(&reply);
  return result;
}

inline std::optional<std::string> windowClass(EwmhConnection& c, xcb_window_t window) {
  return windowClass(c, xcb_icccm_get_wm_class(c.xcb, window));
}

inline std::optional<Rect> frame(EwmhConnection& c, xcb_window_t window) {
  auto* geometry = xcb_get_geometry_reply(c.xcb, xcb_get_geometry(c.xcb, window), nullptr);
  if (!geometry) return std::nullopt;
  auto* origin = xcb_translate_coordinates_reply(
      c.xcb, xcb_translate_coordinates(c.xcb, window, c.root, 0, 0), nullptr);
  if (!origin) {
    std::free(geometry);
    return std::nullopt;
  }
  Rect rect{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
            static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
  std::free(origin);
  std::free(geometry);
  if (c.frameExtents != XCB_ATOM_NONE) {
    auto* extents = xcb_get_property_reply(
        c.xcb, xcb_get_property(c.xcb, 0, window, c.frameExtents, XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    if (extents && extents->format == 32 && xcb_get_property_value_length(extents) == 16) {
      const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(extents));
      // left, right, top, bottom
      rect.x -= v[0];
      rect.y -= v[2];
      rect.width += v[0] + v[1];
      rect.height += v[2] + v[3];
    }
    std::free(extents);
  }
  return rect;
}

}  // namespace platform::windows
