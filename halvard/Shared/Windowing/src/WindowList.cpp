/*
 * Turns the platform's window list into WindowListEntry values. onScreenWindows() reads the
 * windows, passes each through entry() and keeps those that have an owner, in the order read. A
 * lost display connection is thrown as a WindowsError, while any other CaptureError yields an
 * empty list, so an empty result does not prove that no window is open.
 */
#include "halvard/windowing/WindowList.h"

#include <cstdlib>
#include <string>

#include <platform/capture/CaptureError.h>
#include <platform/capture/ShareableContent.h>
#include <platform/windows/WindowsError.h>

namespace halvard::windowing {

std::optional<WindowListEntry> WindowList::entry(const platform::capture::WindowInfo& info) {
  if (info.ownerPid <= 0) return std::nullopt;
  WindowListEntry entry;
  entry.windowId = info.windowId;
  entry.processId = info.ownerPid;
  entry.ownerName = info.ownerName;
  // A window without a title and one with an empty title look the same from here on.
  entry.title = info.title.value_or("");
  entry.frame =
      geometry::Rectangle(info.frame.x, info.frame.y, info.frame.width, info.frame.height);
  entry.layer = info.layer;
  entry.alpha = info.alpha;
  entry.sharingState = info.sharingState;
  entry.isOnScreen = info.isOnScreen;
  return entry;
}

std::vector<WindowListEntry> WindowList::onScreenWindows() {
  std::vector<platform::capture::WindowInfo> windows;
  try {
    windows = platform::capture::readWindows(true);
  } catch (const platform::capture::CaptureError& error) {
    if (error.code() != platform::capture::CaptureError::Code::connectionLost) return {};
    const char* display = std::getenv("DISPLAY");
    // The fallback text matters: building a string from the null that getenv gives for an unset
    // variable is undefined.
    throw platform::windows::WindowsError(platform::windows::WindowsError::Code::noConnection,
                                          std::string("the connection to the X display ") +
                                              (display ? display : "(unset)") + " was lost");
  }
  std::vector<WindowListEntry> entries;
  for (const auto& info : windows) {
    if (auto e = entry(info)) entries.push_back(std::move(*e));
  }
  return entries;
}

}  // namespace halvard::windowing
