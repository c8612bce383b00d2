#include <strovel/InputRecorder/InputEvent.h>

#include <platform/json/Writer.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Utilities/Globals.h>

namespace strovel {

using platform::input::EventType;
namespace Flag = platform::input::ModifierFlag;

bool InputEvent::isKeyEvent(EventType type) {
  return type == EventType::keyDown || type == EventType::keyUp;
}

bool InputEvent::isMouseClick(EventType type) {
  switch (type) {
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown:
    case EventType::leftMouseUp:
    case EventType::rightMouseUp:
    case EventType::otherMouseUp:
      return true;
    default:
      return false;
  }
}

bool InputEvent::isMouseMovement(EventType type) {
  switch (type) {
    case EventType::mouseMoved:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged:
      return true;
    default:
      return false;
  }
}

platform::input::EventTypeMask InputEvent::supportedEventTypeMask() {
  platform::input::EventTypeMask mask = 0;
  for (int code = 0; code < 64; ++code) {
    auto type = static_cast<EventType>(code);
    if (isKeyEvent(type) || isMouseClick(type) || isMouseMovement(type)) {
      mask |= platform::input::maskBit(type);
    }
  }
  return mask;
}

std::set<std::string> modifierNames(std::uint64_t flags) {
  std::set<std::string> names;
  if (flags & Flag::kCapsLock) names.insert("capsLock");
  if (flags & Flag::kShift) names.insert("shift");
  if (flags & Flag::kControl) names.insert("control");
  if (flags & Flag::kOption) names.insert("option");
  if (flags & Flag::kCommand) names.insert("command");
  if (flags & Flag::kFunction) names.insert("function");
  return names;
}

InputEvent InputEvent::make(const platform::input::DeviceEvent& event,
                            double timeIntervalSinceRecordingEpoch,
                            std::optional<std::string> cursorId) {
  InputEvent record;
  record.unixTimeMs = (Globals::systemLaunch() + event.timestamp) * 1000;
  record.processTimeMs = timeIntervalSinceRecordingEpoch * 1000;
  std::string otherButton = "other-" + std::to_string(event.buttonNumber);
  switch (event.type) {
    case EventType::leftMouseDown:
      record.type = "mouseDown", record.button = "left";
      break;
    case EventType::leftMouseUp:
      record.type = "mouseUp", record.button = "left";
      break;
    case EventType::rightMouseDown:
      record.type = "mouseDown", record.button = "right";
      break;
    case EventType::rightMouseUp:
      record.type = "mouseUp", record.button = "right";
      break;
    case EventType::mouseMoved:
      record.type = "mouseMoved";
      break;
    case EventType::leftMouseDragged:
      record.type = "mouseDragged", record.button = "left";
      break;
    case EventType::rightMouseDragged:
      record.type = "mouseDragged", record.button = "right";
      break;
    case EventType::keyDown:
      record.type = "keyDown";
      break;
    case EventType::keyUp:
      record.type = "keyUp";
      break;
    case EventType::otherMouseDown:
      record.type = "mouseDown", record.button = otherButton;
      break;
    case EventType::otherMouseUp:
      record.type = "mouseUp", record.button = otherButton;
      break;
    case EventType::otherMouseDragged:
      record.type = "mouseDragged", record.button = otherButton;
      break;
    default:
      throw StrovelError(StrovelError::ErrorType::internalError,
                         "Unexpected type: " + platform::input::eventTypeName(event.type));
  }
  record.activeModifiers = modifierNames(event.modifierFlags);
  if (isKeyEvent(event.type)) {
    record.character = event.charactersIgnoringModifiers ? *event.charactersIgnoringModifiers
                                                         : event.characters.value_or(std::string());
    record.isARepeat = event.isARepeat;
  } else {
    if (!event.location) {
      throw StrovelError(StrovelError::ErrorType::internalError,
                         "Received mouse event missing CGEvent.");
    }
    record.x = event.location->x;
    record.y = event.location->y;
    record.cursorId = std::move(cursorId);
  }
  return record;
}

std::string InputEvent::debugDescription() const {
  using platform::json::formatDouble;
  std::string modifiers = "[";
  for (const auto& name : activeModifiers) {
    if (modifiers.size() > 1) modifiers += ", ";
    modifiers += "\"" + name + "\"";
  }
  modifiers += "]";
  std::string at =
      " at: " + formatDouble(unixTimeMs / 1000) + "/" + formatDouble(processTimeMs / 1000);
  if (!isARepeat) {
    return type + " (" + (x ? formatDouble(*x) : "nan") + ", " + (y ? formatDouble(*y) : "nan") +
           ") cursor: " + cursorId.value_or("?") + " button: " + button.value_or("none") +
           " modifiers: " + modifiers + at;
  }
  return type + " character: " + (character ? "<redacted>" : "UNKNOWN") +
         " isARepeat: " + (*isARepeat ? "true" : "false") + " modifiers: " + modifiers + at;
}

void encode(platform::json::Encoder& encoder, const InputEvent& value) {
  auto c = encoder.container();
  c.encode("unixTimeMs", value.unixTimeMs);
  c.encode("processTimeMs", value.processTimeMs);
  c.encode("type", value.type);
  std::vector<std::string> modifiers(value.activeModifiers.begin(), value.activeModifiers.end());
  c.encode("activeModifiers", modifiers);
  c.encodeIfPresent("x", value.x);
  c.encodeIfPresent("y", value.y);
  c.encodeIfPresent("button", value.button);
  c.encodeIfPresent("cursorId", value.cursorId);
  c.encodeIfPresent("character", value.character);
  c.encodeIfPresent("isARepeat", value.isARepeat);
}

}  // namespace strovel
