// DeviceEvent: one mouse or keyboard event of the desktop, as the event tap delivers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::input {

// The event kinds, numbered as the recorder's files and masks number them.
enum class EventType : int {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  mouseEntered = 8,
  mouseExited = 9,
  keyDown = 10,
  keyUp = 11,
  flagsChanged = 12,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
};

// "leftMouseDown", ...; "EventType(<n>)" for a number that names no kind.
std::string eventTypeName(EventType type);

// One bit per kind: bit number = the kind's number.
using EventTypeMask = std::uint64_t;
constexpr EventTypeMask maskBit(EventType type) {
  return EventTypeMask{1} << static_cast<int>(type);
}

// The modifier keys held, one bit each.
namespace ModifierFlag {
constexpr std::uint64_t kCapsLock = 1u << 16;
constexpr std::uint64_t kShift = 1u << 17;
constexpr std::uint64_t kControl = 1u << 18;
constexpr std::uint64_t kOption = 1u << 19;
constexpr std::uint64_t kCommand = 1u << 20;
constexpr std::uint64_t kNumericPad = 1u << 21;
constexpr std::uint64_t kHelp = 1u << 22;
constexpr std::uint64_t kFunction = 1u << 23;  // no X11 key sets it
}  // namespace ModifierFlag

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct DeviceEvent {
  EventType type = EventType::mouseMoved;
  double timestamp = 0;           // uptime seconds (CLOCK_MONOTONIC) of delivery
  std::optional<Point> location;  // root position at delivery; mouse events carry one
  std::int64_t buttonNumber = 0;  // 0 left, 1 right, 2 and up the other buttons
  std::uint64_t modifierFlags = 0;
  std::optional<std::string> characters;                   // key events
  std::optional<std::string> charactersIgnoringModifiers;  // key events, Shift kept
  bool isARepeat = false;                                  // a press of a key already held
};

}  // namespace platform::input
