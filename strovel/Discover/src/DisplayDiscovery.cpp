/*
 * Turns the capture platform's displays and windows into this program's records, and the records
 * into JSON objects. Displays come from a source the caller passes in, windows from a listing made
 * anew on each call. Display changes arrive through a stream whose sink the platform's observer
 * feeds. Both toJSONValue overloads share boundsValue, so a display's bounds and a window's frame
 * have the same form.
 */
#include <strovel/Discover/DisplayDiscovery.h>
#include <strovel/Discover/WindowDiscovery.h>

#include <platform/capture/CaptureError.h>
#include <platform/capture/DisplayReconfigurations.h>

namespace strovel {
namespace {

platform::json::Value boundsValue(const platform::capture::ScreenRect& r) {
  return platform::json::Object{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

}  // namespace

std::vector<DisplayDiscovery::Display> DisplayDiscovery::getActiveDisplays(
    const std::shared_ptr<platform::capture::DisplaySource>& source) {
  std::vector<Display> displays;
  for (const auto& d : source->activeDisplays()) {
    // A display without a mode is left out, which also guards the read of d.mode->refreshRate
    // below.
    if (!d.mode) continue;
    displays.push_back({d.displayId, d.bounds, d.mode->refreshRate, d.isMain, d.isBuiltin});
  }
  return displays;
}

platform::concurrency::ObservedStream<DisplayDiscovery::Reconfiguration>
DisplayDiscovery::reconfigurations() {
  platform::concurrency::ObservedStream<Reconfiguration> stream;
  try {
    // The callback owns a sink of its own instead of referring to the local stream. If observing
    // throws, the stream is still returned, with nothing feeding it.
    stream.keep(platform::capture::observeDisplayReconfigurations(
        [sink = stream.sink()](std::uint32_t displayID, std::uint32_t flags) {
          sink.send({displayID, flags});
        }));
  } catch (const platform::capture::CaptureError&) {
    // No X server: no display changes to tell.
  }
  return stream;
}

platform::json::Value toJSONValue(const DisplayDiscovery::Display& d) {
  return platform::json::Object{{"displayID", d.displayID},
                                {"bounds", boundsValue(d.bounds)},
                                {"refreshRate", d.refreshRate},
                                {"isMain", d.isMain},
                                {"isBuiltin", d.isBuiltin}};
}

WindowDiscovery::Window WindowDiscovery::fromInfo(const platform::capture::WindowInfo& w) {
  return {w.windowId, w.frame, w.title, w.isOnScreen, w.layer, w.alpha, w.ownerName, w.ownerPid};
}

std::vector<WindowDiscovery::Window> WindowDiscovery::getWindows(bool excludeDesktopElements,
                                                                 bool onScreenWindowsOnly) {
  std::vector<Window> windows;
  for (const auto& w : platform::capture::listWindows(onScreenWindowsOnly)) {
    // Negative layers count as desktop elements: layer -1 is skipped here, layer 0 stays.
    if (excludeDesktopElements && w.layer < 0) continue;
    windows.push_back(fromInfo(w));
  }
  return windows;
}

platform::json::Value toJSONValue(const WindowDiscovery::Window& w) {
  platform::json::Object o{{"windowID", w.windowID}, {"frame", boundsValue(w.frame)}};
  // Without a title the key is absent, not null.
  if (w.title) o.set("title", *w.title);
  o.set("isOnScreen", w.isOnScreen);
  o.set("layer", w.layer);
  o.set("alpha", w.alpha);
  o.set("ownerName", w.ownerName);
  o.set("ownerPID", w.ownerPID);
  return o;
}

}  // namespace strovel
