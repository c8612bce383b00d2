// EventTap: the desktop's mouse and keyboard events as a stream, fed by a listen-only tap on a
// thread of its own, and the check of the event kinds a tap may ask for.
#pragma once

#include <functional>
#include <memory>

#include <platform/concurrency/AsyncStream.h>
#include <platform/input/DeviceEvent.h>
#include <platform/input/EventTap.h>
#include <platform/log/Logger.h>

namespace strovel {

// The tap's mask for an event-kind mask: the twelve mouse and key kinds the input files hold
// (left, right and other button down, up and dragged, mouse moved, key down and up) keep their
// bits. Throws an internal StrovelError "Not all mask types are handled: EventTypeMask(rawValue:
// <remaining bits>)" for any other bit.
platform::input::EventTypeMask cgEventMask(platform::input::EventTypeMask mask);

// Makes the platform tap; the default is platform::input::EventTap::create on $DISPLAY.
using EventTapFactory = std::function<std::unique_ptr<platform::input::EventTap>(
    platform::input::EventTypeMask, platform::input::EventTap::Callback)>;

// The stream of one tap. The tap hands every event to `events` (unbounded, delivery order)
// from its own thread ("CGEventTapActionQueue"). When the tap cannot be made, one error naming
// the cause is logged and the stream stays open without events.
//
// Threads: stop() from any thread; the destructor stops too.
class EventTapStream {
 public:
  EventTapStream() = default;
  ~EventTapStream();
  EventTapStream(const EventTapStream&) = delete;
  EventTapStream& operator=(const EventTapStream&) = delete;

  const platform::concurrency::AsyncStream<platform::input::DeviceEvent>& events() const {
    return events_;
  }
  bool hasTap() const { return tap_ != nullptr; }
  // Ends the tap (the stream is finished too); later calls do nothing.
  void stop();

 private:
  friend std::unique_ptr<EventTapStream> eventTapForEvents(platform::input::EventTypeMask,
                                                           const platform::log::Logger&,
                                                           EventTapFactory);
  platform::concurrency::AsyncStream<platform::input::DeviceEvent> events_;
  std::unique_ptr<platform::input::EventTap> tap_;
};

// Checks the mask with cgEventMask() (which may throw) and starts the tap.
std::unique_ptr<EventTapStream> eventTapForEvents(platform::input::EventTypeMask matching,
                                                  const platform::log::Logger& logger,
                                                  EventTapFactory factory = {});

}  // namespace strovel
