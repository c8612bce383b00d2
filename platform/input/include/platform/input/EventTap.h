// EventTap: a listen-only tap of the desktop's mouse and keyboard (the X server's RECORD
// extension), on a connection and a thread of its own.
#pragma once

#include <functional>
#include <memory>

#include <platform/input/DeviceEvent.h>

namespace platform::input {

// What the tap makes of the core device events:
//   buttons 1 and 3 are left and right (buttonNumber 0 and 1), 2 is other button 2, 8 and 9
//   other buttons 3 and 4; 4 to 7 (the wheel) make no event;
//   motion with a button held is that button's drag (left before right before the others);
//   a modifier key alone makes no event; it changes the flags of the following events;
//   a press of a key already held is a repeat;
//   characters come from the keyboard's keymap (xkbcommon); charactersIgnoringModifiers keeps
//   Shift and Caps Lock only.
//
// Threads: the callback runs on the tap's thread, one event at a time, in delivery order. stop()
// from any thread but the tap's; it returns once the callback has run for the last time.
class EventTap {
 public:
  using Callback = std::function<void(const DeviceEvent&)>;

  virtual ~EventTap() = default;
  // Ends the tap; later calls do nothing. Safe before the tap's thread has started reading.
  virtual void stop() = 0;

  // Taps the events of the kinds in `mask` on `display` ($DISPLAY when null). Throws
  // InputError naming the cause: no connection, no RECORD or XKB, a refused context, an
  // unreadable keymap.
  static std::unique_ptr<EventTap> create(EventTypeMask mask, Callback callback,
                                          const char* display = nullptr);
};

}  // namespace platform::input
