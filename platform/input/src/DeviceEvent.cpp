#include <platform/input/DeviceEvent.h>

namespace platform::input {

std::string eventTypeName(EventType type) {
  switch (type) {
    case EventType::leftMouseDown:
      return "leftMouseDown";
    case EventType::leftMouseUp:
      return "leftMouseUp";
    case EventType::rightMouseDown:
      return "rightMouseDown";
    case EventType::rightMouseUp:
      return "rightMouseUp";
    case EventType::mouseMoved:
      return "mouseMoved";
    case EventType::leftMouseDragged:
      return "leftMouseDragged";
    case EventType::rightMouseDragged:
      return "rightMouseDragged";
    case EventType::mouseEntered:
      return "mouseEntered";
    case EventType::mouseExited:
      return "mouseExited";
    case EventType::keyDown:
      return "keyDown";
    case EventType::keyUp:
      return "keyUp";
    case EventType::flagsChanged:
      return "flagsChanged";
    case EventType::scrollWheel:
      return "scrollWheel";
    case EventType::otherMouseDown:
      return "otherMouseDown";
    case EventType::otherMouseUp:
      return "otherMouseUp";
    case EventType::otherMouseDragged:
      return "otherMouseDragged";
  }
  return "EventType(" + std::to_string(static_cast<int>(type)) + ")";
}

}  // namespace platform::input
