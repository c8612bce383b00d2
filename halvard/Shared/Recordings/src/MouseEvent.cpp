/*
 * Maps a recorded type text to its kind by exact comparison, so "mousemoved" becomes
 * other("mousemoved") and keeps its text.
 */
#include <halvard/recordings/MouseEvent.h>

namespace halvard::recordings {

MouseEvent::Kind MouseEvent::Kind::fromType(std::string_view type) {
  if (type == "mouseMoved") return moved();
  if (type == "mouseDragged") return dragged();
  if (type == "mouseDown") return down();
  if (type == "mouseUp") return up();
  return other(std::string(type));
}

}  // namespace halvard::recordings
