// WindowListEntry: one window of the window server's list of on-screen windows.
#pragma once

#include <cstdint>
#include <string>

#include <halvard/geometry/Rectangle.h>

namespace halvard::windowing {

struct WindowListEntry {
  std::int64_t windowId = 0;
  std::int32_t processId = 0;  // the owner's process
  std::string ownerName;       // empty when unknown
  std::string title;           // empty when unknown
  geometry::Rectangle frame;   // global display points, top-left origin
  std::int64_t layer = 0;
  double alpha = 1.0;
  std::int64_t sharingState = 0;
  bool isOnScreen = false;

  friend bool operator==(const WindowListEntry&, const WindowListEntry&) = default;
};

}  // namespace halvard::windowing
