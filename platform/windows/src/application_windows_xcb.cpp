// Other applications' windows through EWMH: the client list, window types and states, and the
// _NET_ACTIVE_WINDOW and _NET_MOVERESIZE_WINDOW requests, each followed until applied.
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <platform/windows/ApplicationWindows.h>

#include "EwmhConnection.h"

namespace platform::windows {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// The requests for a window's client area, sent now and answered by clientArea().
struct AreaRequest {
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
};

// Waits for nothing. Geometry alone gives a position relative to the parent, which may be the
// window manager's frame, so the window's (0, 0) is also translated to the root.
AreaRequest requestArea(EwmhConnection& c, xcb_window_t window) {
  return {xcb_get_geometry(c.xcb, window), xcb_translate_coordinates(c.xcb, window, c.root, 0, 0)};
}

// The client area of a window in root coordinates; none when it is gone.
std::optional<Rect> clientArea(EwmhConnection& c, AreaRequest request) {
  // Both replies are taken before either is tested, so a window that is gone leaves no unclaimed
  // answer on the connection.
  auto* geometry = xcb_get_geometry_reply(c.xcb, request.geometry, nullptr);
  auto* origin = xcb_translate_coordinates_reply(c.xcb, request.origin, nullptr);
  std::optional<Rect> rect;
  if (geometry && origin) {
    rect = Rect{double(origin->dst_x), double(origin->dst_y), double(geometry->width),
                double(geometry->height)};
  }
  std::free(geometry);
  std::free(origin);
  return rect;
}

// Waits for the server on each call, so it suits the single-window actions; the batch reads queue
// their requests first.
std::optional<Rect> clientArea(EwmhConnection& c, xcb_window_t window) {
  return clientArea(c, requestArea(c, window));
}

bool hasAtom(const xcb_ewmh_get_atoms_reply_t& atoms, xcb_atom_t atom) {
  for (std::uint32_t i = 0; i < atoms.atoms_len; ++i) {
    if (atoms.atoms[i] == atom) return true;
  }
  return false;
}

// The requests for a window's subrole, sent now and answered by subroleOf().
struct SubroleRequest {
  AreaRequest area;
  xcb_get_property_cookie_t state;
  xcb_get_property_cookie_t types;
};

SubroleRequest requestSubrole(EwmhConnection& c, xcb_window_t window) {
  return {requestArea(c, window), xcb_ewmh_get_wm_state(&c.ewmh, window),
          xcb_ewmh_get_wm_window_type(&c.ewmh, window)};
}

// Takes every answer of the request; none when the window is gone.
std::optional<std::string> subroleOf(EwmhConnection& c, SubroleRequest request) {
  // Only remembered here: the two property answers below must still be taken, since the connection
  // outlives this call.
  const bool exists = clientArea(c, request.area).has_value();
  bool fullScreen = false, modal = false, dialog = false;
  xcb_ewmh_get_atoms_reply_t state;
  if (xcb_ewmh_get_wm_state_reply(&c.ewmh, request.state, &state, nullptr)) {
    fullScreen = hasAtom(state, c.ewmh._NET_WM_STATE_FULLSCREEN);
    modal = hasAtom(state, c.ewmh._NET_WM_STATE_MODAL);
    xcb_ewmh_get_atoms_reply_wipe(&state);
  }
  xcb_ewmh_get_atoms_reply_t types;
  if (xcb_ewmh_get_wm_window_type_reply(&c.ewmh, request.types, &types, nullptr)) {
    dialog = hasAtom(types, c.ewmh._NET_WM_WINDOW_TYPE_DIALOG);
    xcb_ewmh_get_atoms_reply_wipe(&types);
  }
  if (!exists) return std::nullopt;
  // The order decides when several hold: a modal dialog in full screen is "AXFullScreen", and a
  // modal dialog otherwise is "AXSheet", not "AXDialog".
  if (fullScreen) return "AXFullScreen";
  if (modal) return "AXSheet";
  if (dialog) return "AXDialog";
  return "AXStandardWindow";
}

// Polls `done` until it holds or the window manager had its time.
template <class F>
bool waitFor(F done) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(ApplicationWindows::kApplyWaitMs);
  for (;;) {
    // Tested before the deadline, so a request that is already fulfilled returns without sleeping,
    // and a change made during the last sleep still counts.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Windows asked about in one go: their requests are sent before the first answer is taken.
constexpr std::uint32_t kWindowsPerBatch = 1024;

// Each public call holds the mutex while it uses the connection, so the answers of two calls never
// mix. Once it has a connection, it calls throwIfLost() before reporting a result, because a dead
// connection answers like a missing window.
class XcbApplicationWindows final : public ApplicationWindows {
 public:
  explicit XcbApplicationWindows(std::shared_ptr<const AccessibilityTrust> trust)
      : trust_(std::move(trust)) {}

  std::optional<std::map<std::int32_t, std::vector<ApplicationWindow>>> windowsOfProcesses(
      const std::set<std::int32_t>& pids) override {
    std::lock_guard lock(mutex_);
    EwmhConnection* c = connection();
    if (!c) return std::nullopt;
    xcb_ewmh_get_windows_reply_t list;
    // No answer has two causes: a lost connection, which throws, or a client list that cannot be
    // read on a live one, which gives none.
    if (!xcb_ewmh_get_client_list_reply(&c->ewmh, xcb_ewmh_get_client_list(&c->ewmh, 0), &list,
                                        nullptr)) {
      c->throwIfLost();
      return std::nullopt;
    }
    std::vector<std::pair<std::int32_t, xcb_window_t>> owned;  // the processes' windows
    // A list of 2500 windows is read in batches of 1024, 1024 and 452, which bounds the number of
    // answers outstanding at once.
    for (std::uint32_t first = 0; first < list.windows_len; first += kWindowsPerBatch) {
      const auto count = std::min(kWindowsPerBatch, list.windows_len - first);
      auto windowPids = processIds(*c, list.windows + first, count);
      for (std::uint32_t i = 0; i < count; ++i) {
        // The property is unsigned, so it is widened before the range test: a value above
        // 0x7fffffff is dropped rather than turned into a negative id. 0 stands for a process id
        // that could not be read.
        const auto pid = static_cast<std::int64_t>(windowPids[i]);
        if (pid > 0 && pid <= 0x7fffffff && pids.count(static_cast<std::int32_t>(pid))) {
          owned.emplace_back(static_cast<std::int32_t>(pid), list.windows[first + i]);
        }
      }
    }
    xcb_ewmh_get_windows_reply_wipe(&list);

    std::map<std::int32_t, std::vector<ApplicationWindow>> windows;
    // Indexing creates the empty list, so a requested process without windows still has an entry.
    for (std::int32_t pid : pids) windows[pid];
    struct Pending {
      AreaRequest area;
      TitleRequest title;
    };
    std::vector<Pending> pending;
    for (std::size_t first = 0; first < owned.size(); first += kWindowsPerBatch) {
      const auto last = std::min<std::size_t>(owned.size(), first + kWindowsPerBatch);
      pending.clear();
      for (std::size_t i = first; i < last; ++i) {
        pending.push_back({requestArea(*c, owned[i].second), requestTitle(*c, owned[i].second)});
      }
      for (std::size_t i = first; i < last; ++i) {
        auto& request = pending[i - first];
        auto area = clientArea(*c, request.area);
        auto name = title(*c, request.title);
        // Tested only after the title was taken too, so skipping the window leaves no answer
        // unclaimed.
        if (!area) continue;  // gone meanwhile
        windows[owned[i].first].push_back({owned[i].second, name.value_or(""), *area});
      }
    }
    // Windows whose answers never came would read as gone.
    c->throwIfLost();
    return windows;
  }

  std::vector<std::optional<std::string>> subroles(
      const std::vector<std::uint32_t>& windows) override {
    // Sized up front with none in each place, so result[i] belongs to windows[i] even when nothing
    // can be read.
    std::vector<std::optional<std::string>> result(windows.size());
    std::lock_guard lock(mutex_);
    EwmhConnection* c = connection();
    if (!c) return result;
    std::vector<SubroleRequest> pending;
    for (std::size_t first = 0; first < windows.size(); first += kWindowsPerBatch) {
      const auto last = std::min<std::size_t>(windows.size(), first + kWindowsPerBatch);
      pending.clear();
      for (std::size_t i = first; i < last; ++i) pending.push_back(requestSubrole(*c, windows[i]));
      for (std::size_t i = first; i < last; ++i) result[i] = subroleOf(*c, pending[i - first]);
    }
    c->throwIfLost();
    return result;
  }

  bool raise(std::uint32_t window) override {
    std::lock_guard lock(mutex_);
    EwmhConnection* c = connection();
    if (!c) return false;
    // A window that is gone is refused at once, instead of after a full wait for an activation
    // that cannot come.
    if (!clientArea(*c, window)) {
      c->throwIfLost();
      return false;
    }
    // Source 2: a pager or taskbar, which window managers obey without focus-stealing rules.
    xcb_ewmh_request_change_active_window(&c->ewmh, 0, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                          XCB_CURRENT_TIME, XCB_WINDOW_NONE);
    xcb_flush(c->xcb);
    // A lost connection also ends the wait, as no later poll could succeed. The true it yields
    // never reaches the caller, because throwIfLost() throws first.
    const bool raised = waitFor([&] {
      xcb_window_t active = XCB_WINDOW_NONE;
      return c->isLost() ||
             (xcb_ewmh_get_active_window_reply(&c->ewmh, xcb_ewmh_get_active_window(&c->ewmh, 0),
                                               &active, nullptr) &&
              active == window);
    });
    c->throwIfLost();
    return raised;
  }

  bool resize(std::uint32_t window, double width, double height) override {
    // NaN would pass the range comparisons, all of which are false for it, so finiteness is tested
    // separately. The range applies before rounding: 0.6 is refused although it would round to 1.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 ||
        width > kMaxSide || height > kMaxSide) {
      return false;
    }
    // Halves round away from zero: 640.5 asks for 641.
    const auto w = static_cast<std::uint32_t>(std::lround(width));
    const auto h = static_cast<std::uint32_t>(std::lround(height));
    std::lock_guard lock(mutex_);
    EwmhConnection* c = connection();
    if (!c) return false;
    if (!clientArea(*c, window) || fixesAnotherSize(*c, window, w, h)) {
      c->throwIfLost();
      return false;
    }
    // Only the width and height flags are set, so the zeros passed for x and y are ignored, and
    // north-west gravity keeps the top-left corner in place.
    xcb_ewmh_request_moveresize_window(
        &c->ewmh, 0, window, XCB_GRAVITY_NORTH_WEST, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
        static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(XCB_EWMH_MOVERESIZE_WINDOW_WIDTH |
                                                            XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT),
        0, 0, w, h);
    xcb_flush(c->xcb);
    const bool resized = waitFor([&] {
      auto area = clientArea(*c, window);
      // The match is exact: if the window manager settles on another size, for example to fit the
      // window's size increments, the wait runs out and the result is false.
      return c->isLost() || (area && area->width == w && area->height == h);
    });
    c->throwIfLost();
    return resized;
  }

 private:
  static constexpr double kMaxSide = 32767;

  // True when the window's minimum and maximum sizes are equal and differ from the request.
  static bool fixesAnotherSize(EwmhConnection& c, xcb_window_t window, std::uint32_t w,
                               std::uint32_t h) {
    xcb_size_hints_t hints{};
    if (!xcb_icccm_get_wm_normal_hints_reply(c.xcb, xcb_icccm_get_wm_normal_hints(c.xcb, window),
                                             &hints, nullptr)) {
      // A window without readable hints fixes no size. If the connection was lost instead, the
      // caller's later check throws.
      return false;
    }
    const bool bounded = (hints.flags & XCB_ICCCM_SIZE_HINT_P_MIN_SIZE) &&
                         (hints.flags & XCB_ICCCM_SIZE_HINT_P_MAX_SIZE);
    // Both sides must be fixed: a minimum of 200x100 with a maximum of 200x400 does not count, and
    // the request is left to the window manager.
    if (!bounded || hints.min_width != hints.max_width || hints.min_height != hints.max_height) {
      return false;
    }
    // With a fixed size of 300x200, a request for 300x200 goes ahead and one for 300x201 is
    // refused.
    return static_cast<std::uint32_t>(hints.min_width) != w ||
           static_cast<std::uint32_t>(hints.min_height) != h;
  }

  // REQUIRES: mutex_ held. None when untrusted or the server cannot be reached.
  EwmhConnection* connection() {
    // Asked on each call, before any connection is made, so an untrusted process never contacts
    // the server here.
    if (!trust_->isProcessTrusted()) return nullptr;
    // An xcb connection never recovers from an error, so it is replaced. Pointers returned earlier
    // die with it, which is why callers use theirs only while holding the mutex.
    if (connection_ && xcb_connection_has_error(connection_->xcb)) connection_.reset();
    if (!connection_) {
      try {
        connection_ = std::make_unique<EwmhConnection>(nullptr);
      } catch (const WindowsError&) {
        // connection_ stays empty, so the next call tries to connect again.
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
  // Each call makes a separate object with its own mutex and connection; nothing is connected
  // until its first read or action.
  return std::make_shared<XcbApplicationWindows>(std::move(trust));
}

}  // namespace platform::windows
