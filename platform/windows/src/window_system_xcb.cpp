#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <platform/concurrency/ThreadName.h>
#include <platform/windows/WindowSystem.h>
#include <platform/windows/WindowsError.h>

#include "EwmhConnection.h"

namespace platform::windows {
namespace {

std::optional<xcb_window_t> activeWindowId(EwmhConnection& c) {
  xcb_window_t window = XCB_WINDOW_NONE;
  if (!xcb_ewmh_get_active_window_reply(&c.ewmh, xcb_ewmh_get_active_window(&c.ewmh, 0), &window,
                                        nullptr) ||
      window == XCB_WINDOW_NONE) {
    return std::nullopt;
  }
  return window;
}

std::optional<WindowInfo> describe(EwmhConnection& c, xcb_window_t window) {
  auto rect = frame(c, window);
  if (!rect) return std::nullopt;  // gone
  WindowInfo info;
  info.id = window;
  std::uint32_t pid = 0;
  if (xcb_ewmh_get_wm_pid_reply(&c.ewmh, xcb_ewmh_get_wm_pid(&c.ewmh, window), &pid, nullptr) &&
      pid > 0 && pid <= 0x7fffffff) {
    info.pid = static_cast<std::int32_t>(pid);
  }
  info.title = title(c, window);
  info.bundleIdentifier = windowClass(c, window);
  info.frame = rect;
  return info;
}

class XcbActivationWatch final : public WindowSystem::ActivationWatch {
 public:
  XcbActivationWatch(const char* display, std::function<void()> onChange)
      : connection_(display), onChange_(std::move(onChange)) {
    if (::pipe(wake_) != 0) throw WindowsError(WindowsError::Code::noConnection, "no pipe");
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_.xcb, connection_.root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_.xcb);
    thread_ = std::thread([this] { run(); });
  }
  ~XcbActivationWatch() override {
    stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  void stop() override {
    if (stopped_.exchange(true)) {
      if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
      return;
    }
    char byte = 0;
    [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    platform::concurrency::setCurrentThreadName("WindowActivation");
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_.xcb), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stopped_.load()) {
      bool changed = false;
      while (auto* event = xcb_poll_for_event(connection_.xcb)) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
          auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
          if (property->atom == connection_.ewmh._NET_ACTIVE_WINDOW) changed = true;
        }
        std::free(event);
      }
      if (changed && !stopped_.load()) onChange_();
      if (xcb_connection_has_error(connection_.xcb)) return;
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  }

  EwmhConnection connection_;
  std::function<void()> onChange_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

class XcbWindowSystem final : public WindowSystem {
 public:
  explicit XcbWindowSystem(const char* display)
      : display_(display ? display : ""), connection_(display) {}

  std::optional<WindowInfo> activeWindow() override {
    auto id = activeWindowId(connection_);
    if (!id) return std::nullopt;
    return describe(connection_, *id);
  }

  std::optional<WindowInfo> window(std::uint32_t id) override { return describe(connection_, id); }

  std::optional<WindowInfo> windowOfProcess(std::int32_t pid) override {
    xcb_ewmh_get_windows_reply_t list;
    if (!xcb_ewmh_get_client_list_reply(
            &connection_.ewmh, xcb_ewmh_get_client_list(&connection_.ewmh, 0), &list, nullptr)) {
      return std::nullopt;
    }
    std::optional<WindowInfo> found;
    for (std::uint32_t i = 0; i < list.windows_len && !found; ++i) {
      std::uint32_t windowPid = 0;
      if (xcb_ewmh_get_wm_pid_reply(&connection_.ewmh,
                                    xcb_ewmh_get_wm_pid(&connection_.ewmh, list.windows[i]),
                                    &windowPid, nullptr) &&
          static_cast<std::int64_t>(windowPid) == pid) {
        found = describe(connection_, list.windows[i]);
      }
    }
    xcb_ewmh_get_windows_reply_wipe(&list);
    return found;
  }

  std::unique_ptr<ActivationWatch> watchActivation(std::function<void()> onChange) override {
    return std::make_unique<XcbActivationWatch>(display_.empty() ? nullptr : display_.c_str(),
                                                std::move(onChange));
  }

 private:
  std::string display_;
  EwmhConnection connection_;
};

}  // namespace

std::unique_ptr<WindowSystem> WindowSystem::connect(const char* display) {
  return std::make_unique<XcbWindowSystem>(display);
}

}  // namespace platform::windows
