/*
 * Turns a display configuration and a snapshot of the shareable content into the display to
 * capture and a window filter for it. The configured display is looked up first, and its absence
 * from the snapshot is an error. Window ids are then gathered in snapshot order, and one of three
 * outcomes is chosen: an including filter, an excluding filter, or a default one. A list of
 * included windows takes precedence over everything that excludes.
 */
#include <strovel/ScreenCaptureKitRecorders/DisplayContentFilter.h>

#include <algorithm>
#include <map>

#include <strovel/ScreenCaptureKitRecorders/DisplayRecorderError.h>

namespace strovel {
namespace {

using platform::capture::ContentFilter;
using platform::capture::WindowInfo;

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

DisplayContentFilter makeDisplayContentFilter(
    const platform::capture::ShareableContentSnapshot& content,
    const configuration::Display& configuration) {
  auto display = std::find_if(content.displays.begin(), content.displays.end(),
                              [&](auto& d) { return d.displayId == configuration.displayId; });
  if (display == content.displays.end()) {
    throw DisplayRecorderError(DisplayRecorderError::Code::notAvailableDisplay,
                               configuration.displayId);
  }
  DisplayContentFilter result{*display, {}};

  std::vector<std::uint32_t> included, excluded;
  for (const WindowInfo& w : content.windows) {
    // Ids are matched against the snapshot, so a configured id whose window is not there is
    // dropped without an error.
    if (configuration.includedWindowIds && contains(*configuration.includedWindowIds, w.windowId))
      included.push_back(w.windowId);
    if (configuration.excludedWindowIds && contains(*configuration.excludedWindowIds, w.windowId))
      excluded.push_back(w.windowId);
  }
  // The window of the highest layer, the latest in the list's order among equals, when it is the
  // cursor's own window.
  if (!content.windows.empty()) {
    std::vector<const WindowInfo*> sorted;
    for (const auto& w : content.windows) sorted.push_back(&w);
    // Ascending and stable, so back() is the last listed window of the highest layer: layers 0,
    // 25, 25 give the third window, not the second.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const WindowInfo* a, const WindowInfo* b) { return a->layer < b->layer; });
    const WindowInfo* top = sorted.back();
    if (top->title && *top->title == kCursorWindowTitle) excluded.push_back(top->windowId);
  }
  // Returning here discards what was gathered in excluded, the cursor window too. A list that is
  // set but matches nothing still gives an including filter, with no windows in it.
  if (configuration.includedWindowIds) {
    result.filter = {ContentFilter::Kind::includingWindows, included};
    return result;
  }

  std::map<std::int32_t, std::string> bundleOf;
  for (const auto& app : content.applications) bundleOf[app.processId] = app.bundleIdentifier;
  auto ownedBy = [&](const WindowInfo& w, const char* bundle) {
    // A window without an owner, or whose owner is not among the snapshot's applications, belongs
    // to no bundle and is never matched.
    auto pid = w.owningApplicationPid();
    if (!pid) return false;
    auto it = bundleOf.find(*pid);
    return it != bundleOf.end() && it->second == bundle;
  };
  if (configuration.excludeFinderDesktopIcons.value_or(false)) {
    for (const auto& w : content.windows) {
      if (ownedBy(w, kFinderBundleIdentifier) && w.layer == kDesktopIconWindowLayer)
        excluded.push_back(w.windowId);
    }
  }
  if (configuration.excludeDockDesktopIcons.value_or(false)) {
    // The Dock's application is left out, except its windows above the desktop-icon level and
    // the windows excluded anyway: what is left out in the end is the Dock's desktop-icon
    // windows and the excluded windows.
    std::vector<std::uint32_t> exceptions;
    for (const auto& w : content.windows) {
      if (ownedBy(w, kDockBundleIdentifier) && w.layer != kDesktopIconWindowLayer)
        exceptions.push_back(w.windowId);
    }
    std::vector<std::uint32_t> left;
    for (const auto& w : content.windows) {
      if (ownedBy(w, kDockBundleIdentifier) && !contains(exceptions, w.windowId))
        left.push_back(w.windowId);
    }
    // Configured windows, the cursor window and Finder's icons must be carried over, because this
    // branch returns its own list.
    for (auto id : excluded) left.push_back(id);
    result.filter = {ContentFilter::Kind::excludingWindows, left};
    return result;
  }
  result.filter = excluded.empty() ? ContentFilter{}
                                   : ContentFilter{ContentFilter::Kind::excludingWindows, excluded};
  return result;
}

}  // namespace strovel
