#include <strovel/Utilities/EventTap.h>

#include <array>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/Utilities/Globals.h>

namespace strovel {

using platform::input::EventType;
using platform::input::EventTypeMask;
using platform::input::maskBit;

EventTypeMask cgEventMask(EventTypeMask mask) {
  static constexpr std::array kAccepted = {
      EventType::leftMouseDown,     EventType::leftMouseUp,  EventType::rightMouseDown,
      EventType::rightMouseUp,      EventType::mouseMoved,   EventType::leftMouseDragged,
      EventType::rightMouseDragged, EventType::keyDown,      EventType::keyUp,
      EventType::otherMouseDown,    EventType::otherMouseUp, EventType::otherMouseDragged,
  };
  EventTypeMask out = 0;
  for (EventType type : kAccepted) {
    if (mask & maskBit(type)) {
      out |= maskBit(type);
      mask &= ~maskBit(type);
    }
  }
  if (mask != 0) {
    throw StrovelError(
        StrovelError::ErrorType::internalError,
        "Not all mask types are handled: EventTypeMask(rawValue: " + std::to_string(mask) + ")");
  }
  return out;
}

EventTapStream::~EventTapStream() { stop(); }

void EventTapStream::stop() {
  if (tap_) tap_->stop();
  events_.finish();
}

std::unique_ptr<EventTapStream> eventTapForEvents(EventTypeMask matching,
                                                  const platform::log::Logger& logger,
                                                  EventTapFactory factory) {
  EventTypeMask mask = cgEventMask(matching);
  auto stream = std::make_unique<EventTapStream>();
  if (!factory) {
    factory = [](EventTypeMask m, platform::input::EventTap::Callback callback) {
      return platform::input::EventTap::create(m, std::move(callback));
    };
  }
  auto events = stream->events_;
  try {
    stream->tap_ =
        factory(mask, [events](const platform::input::DeviceEvent& event) { events.send(event); });
  } catch (...) {
    // The stream stays open and empty; the recording goes on without input events.
    logger.error("Failed to create event tap.",
                 {{"error", Globals::describe(std::current_exception())}}, "EventTap");
  }
  return stream;
}

}  // namespace strovel
