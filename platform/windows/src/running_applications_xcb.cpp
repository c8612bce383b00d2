// Running applications: the process from /proc, its class from the window manager's client list,
// its name from the desktop entries.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include <platform/files/DesktopEntry.h>
#include <platform/windows/RunningApplications.h>

#include "EwmhConnection.h"

namespace platform::windows {
namespace {

std::optional<std::string> processName(std::int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(in, name) || name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> programPath(std::int32_t pid) {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  return path.string();
}

std::string lowercase(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

// The Name of the desktop entry for a window class, or none.
std::optional<std::string> desktopEntryName(const std::string& windowClass) {
  // Only a plain file name may come from the window's class.
  if (windowClass.empty() || windowClass.find('/') != std::string::npos || windowClass == "." ||
      windowClass == "..") {
    return std::nullopt;
  }
  const auto folders = platform::files::DesktopEntry::applicationFolders();
  for (const auto& name : {windowClass, lowercase(windowClass)}) {
    for (const auto& folder : folders) {
      if (auto entry = platform::files::DesktopEntry::read(folder / (name + ".desktop"))) {
        if (auto value = entry->value("Name")) return value;
      }
    }
  }
  for (const auto& folder : folders) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().extension() != ".desktop") continue;
      auto entry = platform::files::DesktopEntry::read(it->path());
      if (entry && entry->value("StartupWMClass") == windowClass) {
        if (auto value = entry->value("Name")) return value;
      }
    }
  }
  return std::nullopt;
}

class XcbRunningApplications final : public RunningApplications {
 public:
  std::optional<RunningApplication> withProcessId(std::int32_t pid) override {
    if (pid <= 0 || ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0) {
      return std::nullopt;
    }
    RunningApplication app;
    app.processId = pid;
    app.bundlePath = programPath(pid);
    std::lock_guard lock(mutex_);
    app.bundleIdentifier = windowClassOf(pid);
    if (app.bundleIdentifier) {
      auto known = names_.find(*app.bundleIdentifier);
      if (known == names_.end()) {
        known =
            names_.emplace(*app.bundleIdentifier, desktopEntryName(*app.bundleIdentifier)).first;
      }
      app.localizedName = known->second;
    }
    if (!app.localizedName) app.localizedName = processName(pid);
    return app;
  }

 private:
  // REQUIRES: mutex_ held.
  std::optional<std::string> windowClassOf(std::int32_t pid) {
    if (connection_ && xcb_connection_has_error(connection_->xcb)) connection_.reset();
    if (!connection_) {
      try {
        connection_ = std::make_unique<EwmhConnection>(nullptr);
      } catch (const WindowsError&) {
        return std::nullopt;
      }
    }
    EwmhConnection& c = *connection_;
    xcb_ewmh_get_windows_reply_t list;
    if (!xcb_ewmh_get_client_list_reply(&c.ewmh, xcb_ewmh_get_client_list(&c.ewmh, 0), &list,
                                        nullptr)) {
      c.throwIfLost();
      return std::nullopt;
    }
    // The process ids, and then the classes of the process's windows, are asked for a run of
    // windows at a time: few round trips, and few requests when the process's first window with
    // a class comes early in the list.
    constexpr std::uint32_t kWindowsPerRun = 64;
    std::optional<std::string> found;
    for (std::uint32_t at = 0; at < list.windows_len && !found; at += kWindowsPerRun) {
      const auto count = std::min(kWindowsPerRun, list.windows_len - at);
      auto pids = processIds(c, list.windows + at, count);
      std::vector<xcb_get_property_cookie_t> classes;
      for (std::uint32_t i = 0; i < count; ++i) {
        if (static_cast<std::int64_t>(pids[i]) == pid) {
          classes.push_back(xcb_icccm_get_wm_class(c.xcb, list.windows[at + i]));
        }
      }
      for (auto cookie : classes) {
        if (found) {
          xcb_discard_reply(c.xcb, cookie.sequence);
        } else {
          found = windowClass(c, cookie);
        }
      }
    }
    xcb_ewmh_get_windows_reply_wipe(&list);
    // Classes whose answers never came would read as none.
    c.throwIfLost();
    return found;
  }

  std::mutex mutex_;
  std::unique_ptr<EwmhConnection> connection_;               // guarded by mutex_
  std::map<std::string, std::optional<std::string>> names_;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<RunningApplications> RunningApplications::system() {
  return std::make_shared<XcbRunningApplications>();
}

}  // namespace platform::windows
