#include "halvard/windowing/WindowList.h"

#include <platform/capture/ShareableContent.h>

namespace halvard::windowing {

std::optional<WindowListEntry> WindowList::entry(const platform::capture::WindowInfo& info) {
  if (info.ownerPid <= 0) return std::nullopt;
  WindowListEntry entry;
  entry.windowId = info.windowId;
  entry.processId = info.ownerPid;
  entry.ownerName = info.ownerName;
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
  std::vector<WindowListEntry> entries;
  for (const auto& info : platform::capture::listWindows(true)) {
    if (auto e = entry(info)) entries.push_back(std::move(*e));
  }
  return entries;
}

}  // namespace halvard::windowing
