// Other applications' windows through EWMH: the client list, window types and states, and the
// _NET_ACTIVE_WINDOW and _NET_MOVERESIZE_WINDOW requests, each followed until applied.
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <platform/windows/ApplicationWindows.h>

#include "EwmhConnection.h"

namespace platform::windows {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// The client area of a window in root coordinates; none when it is gone.
std::optional<Rect> clientArea(EwmhConnection& c, xcb_window_t window) {
  auto geometryCookie = xcb_get_geometry(c.xcb, window);
  auto originCookie = xcb_translate_coordinates(c.xcb, window, c.root, 0, 0);
  auto* geometry = xcb_get_geometry_reply(c.xcb, geometryCookie, nullptr);
  auto* origin = xcb_translate_coordinates_reply(c.xcb, originCookie, nullptr);
  std::optional<Rect> rect;
  if (geometry && origin) {
    rect = Rect{double(origin->dst_x), double(origin->dst_y), double(geometry->width),
                double(geometry->height)};
  }
  std::free(geometry);
  std::free(origin);
  return rect;
}

bool hasAtom(const xcb_ewmh_get_atoms_reply_t& atoms, xcb_atom_t atom) {
  for (std::uint32_t i = 0; i < atoms.atoms_len; ++i) {
    if (atoms.atoms[i] == atom) return true;
  }
  return false;
}

// Polls `done` until it holds or the window manager had its time.
template <class F>
bool waitFor(F done) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(ApplicationWindows::kApplyWaitMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

class XcbApplicationWindows final : public ApplicationWindows {
 public:
  explicit XcbApplicationWindows(std::shared_ptr<const AccessibilityTrust> trust)
      : trust_(std::move(trust)) {}

  std::optional<std::vector<ApplicationWindow>> windowsOf(std::int32_t pid) override {
    std::lock_guard lock(mutex_);
    EwmhConnection* c = connection();
    if (!c) return std::nullopt;
    xcb_ewmh_get_windows_reply_t list;
    if (!xcb_ewmh_get_client_list_reply(&c->ewmh, xcb_ewmh_get_client_list(&c->ewmh, 0), &list,
                                        nullptr)) {
      return std::nullopt;
    }
    std::vector<ApplicationWindow> windows;
    for (std::uint32_t i = 0; i < list.windows_len; ++i) {
      std::uint32_t windowPid = 0;
      if (!xcb_ewmh_get_wm_pid_reply(&c->ewmh, xcb_ewmh_get_wm_pid(&c->ewmh, list.windows[i]),
                                     &windowPid, nullptr) ||
          static_cast<std::int64_t>(windowPid) != pid) {
        continue;
      }
      auto area = clientArea(*c, list.windows[i]);
      if (!area) continue;  // gone meanwhile
      windows.push_back({list.windows[i], title(*c, list.windows[i]).value_or(""), *area});
    }
    xcb_ewmh_get_windows_reply_wipe(&list);
    return windows;
  }

  std::optional<std::string> subrole(std::uint32_t window) override {
    std::lock_guard lock(mutex_);
    EwmhConnection* c = connection();
    if (!c || !clientArea(*c, window)) return std::nullopt;
    xcb_ewmh_get_atoms_reply_t state;
    if (xcb_ewmh_get_wm_state_reply(&c->ewmh, xcb_ewmh_get_wm_state(&c->ewmh, window), &state,
                                    nullptr)) {
      bool fullScreen = hasAtom(state, c->ewmh._NET_WM_STATE_FULLSCREEN);
      bool modal = hasAtom(state, c->ewmh._NET_WM_STATE_MODAL);
      xcb_ewmh_get_atoms_reply_wipe(&state);
      if (fullScreen) return "AXFullScreen";
      if (modal) return "AXSheet";
    }
    xcb_ewmh_get_atoms_reply_t types;
    if (xcb_ewmh_get_wm_window_type_reply(&c->ewmh, xcb_ewmh_get_wm_window_type(&c->ewmh, window),
                                          &types, nullptr)) {
      bool dialog = hasAtom(types, c->ewmh._NET_WM_WINDOW_TYPE_DIALOG);
      xcb_ewmh_get_atoms_reply_wipe(&types);
      if (dialog) return "AXDialog";
    }
    return "AXStandardWindow";
  }

  bool raise(std::uint32_t window) override {
    std::lock_guard lock(mutex_);
    EwmhConnection* c = connection();
    if (!c || !clientArea(*c, window)) return false;
    // Source 2: a pager or taskbar, which window managers obey without focus-stealing rules.
    xcb_ewmh_request_change_active_window(&c->ewmh, 0, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                          XCB_CURRENT_TIME, XCB_WINDOW_NONE);
    xcb_flush(c->xcb);
    return waitFor([&] {
      xcb_window_t active = XCB_WINDOW_NONE;
      return xcb_ewmh_get_active_window_reply(&c->ewmh, xcb_ewmh_get_active_window(&c->ewmh, 0),
                                              &active, nullptr) &&
             active == window;
    });
  }

  bool resize(std::uint32_t window, double width, double height) override {
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 ||
        width > kMaxSide || height > kMaxSide) {
      return false;
    }
    const auto w = static_cast<std::uint32_t>(std::lround(width));
    const auto h = static_cast<std::uint32_t>(std::lround(height));
    std::lock_guard lock(mutex_);
    EwmhConnection* c = connection();
    if (!c || !clientArea(*c, window) || fixesAnotherSize(*c, window, w, h)) return false;
    xcb_ewmh_request_moveresize_window(
        &c->ewmh, 0, window, XCB_GRAVITY_NORTH_WEST, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
        static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(XCB_EWMH_MOVERESIZE_WINDOW_WIDTH |
                                                            XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT),
        0, 0, w, h);
    xcb_flush(c->xcb);
    return waitFor([&] {
      auto area = clientArea(*c, window);
      return area && area->width == w && area->height == h;
    });
  }

 private:
  static constexpr double kMaxSide = 32767;

  // True when the window's minimum and maximum sizes are equal and differ from the request.
  static bool fixesAnotherSize(EwmhConnection& c, xcb_window_t window, std::uint32_t w,
                               std::uint32_t h) {
    xcb_size_hints_t hints{};
    if (!xcb_icccm_get_wm_normal_hints_reply(c.xcb, xcb_icccm_get_wm_normal_hints(c.xcb, window),
                                             &hints, nullptr)) {
      return false;
    }
    const bool bounded = (hints.flags & XCB_ICCCM_SIZE_HINT_P_MIN_SIZE) &&
                         (hints.flags & XCB_ICCCM_SIZE_HINT_P_MAX_SIZE);
    if (!bounded || hints.min_width != hints.max_width || hints.min_height != hints.max_height) {
      return false;
    }
    return static_cast<std::uint32_t>(hints.min_width) != w ||
           static_cast<std::uint32_t>(hints.min_height) != h;
  }

  // REQUIRES: mutex_ held. None when untrusted or the server cannot be reached.
  EwmhConnection* connection() {
    if (!trust_->isProcessTrusted()) return nullptr;
    if (connection_ && xcb_connection_has_error(connection_->xcb)) connection_.reset();
    if (!connection_) {
      try {
        connection_ = std::make_unique<EwmhConnection>(nullptr);
      } catch (const WindowsError&) {
        return nullptr;
      }
    }
    return connection_.get();
  }

  std::shared_ptr<const AccessibilityTrust> trust_;
  std::mutex mutex_;
  std::unique_ptr<EwmhConnection> connection_;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<ApplicationWindows> ApplicationWindows::system(
    std::shared_ptr<const AccessibilityTrust> trust) {
  return std::make_shared<XcbApplicationWindows>(std::move(trust));
}

}  // namespace platform::windows
