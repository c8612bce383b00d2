// The two parts of a system activity, each held by an object of its own: logind's inhibitor and
// the X screen saver's suspension.
#pragma once

#include <memory>
#include <string>

namespace platform::power {

// Something held until destroyed.
class Hold {
 public:
  virtual ~Hold() = default;
};

// $DBUS_SYSTEM_BUS_ADDRESS when set and not empty, else the system bus's standard socket.
std::string systemBusAddress();

// logind's inhibitor of `what` in `mode`, named by `who` and `why`, asked for on the bus at
// `busAddress`; its descriptor is closed when the hold is destroyed. Blocks for about 2 s at
// most, whatever the bus does: connecting, the bus's greeting and logind's answer together.
// Throws std::runtime_error saying why there is none ("no system bus (...)", "the system bus
// did not answer in time", "logind refused the inhibitor (...)").
std::unique_ptr<Hold> inhibitSleep(const std::string& busAddress, const std::string& what,
                                   const std::string& who, const std::string& why,
                                   const std::string& mode);

// The screen saver of $DISPLAY suspended over a connection of the hold's own; resumed (and the
// connection closed) when the hold is destroyed. Throws std::runtime_error saying why not
// ("no X display", "the X server has no screen saver extension", ...).
std::unique_ptr<Hold> suspendScreenSaver();

}  // namespace platform::power
