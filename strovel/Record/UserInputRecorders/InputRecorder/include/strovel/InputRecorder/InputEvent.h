// InputEvent: one record of the input files (a mouse move or drag, a button press or release,
// a key press or release), the event kinds that choose the file, and the modifier names.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <platform/input/DeviceEvent.h>
#include <platform/json/Encoder.h>

namespace strovel {

struct InputEvent {
  double unixTimeMs = 0;
  double processTimeMs = 0;
  std::string type;  // "mouseDown", "mouseUp", "mouseMoved", "mouseDragged", "keyDown", "keyUp"
  std::set<std::string> activeModifiers;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<std::string> button;  // "left", "right", "other-<n>"
  std::optional<std::string> cursorId;
  std::optional<std::string> character;
  std::optional<bool> isARepeat;

  friend bool operator==(const InputEvent&, const InputEvent&) = default;

  // From a tapped event; `timeIntervalSinceRecordingEpoch` is in seconds since the process
  // started. A cursor id given with a key event is dropped. Throws an internal StrovelError for
  // a kind of none of the three sets ("Unexpected type: <kind>") and for a mouse event without
  // a position ("Received mouse event missing CGEvent.").
  static InputEvent make(const platform::input::DeviceEvent& event,
                         double timeIntervalSinceRecordingEpoch,
                         std::optional<std::string> cursorId);

  static bool isKeyEvent(platform::input::EventType type);
  static bool isMouseClick(platform::input::EventType type);
  static bool isMouseMovement(platform::input::EventType type);
  // The twelve kinds of the three sets, one bit each.
  static platform::input::EventTypeMask supportedEventTypeMask();

  // The one-line text form for trace logs. A key record's character is never shown: its text
  // stands as "<redacted>" (or "UNKNOWN" when missing), so no log holds typed text.
  std::string debugDescription() const;
};

// "capsLock", "shift", "control", "option", "command", "function" for the flags set.
std::set<std::string> modifierNames(std::uint64_t flags);

void encode(platform::json::Encoder& encoder, const InputEvent& value);

}  // namespace strovel
