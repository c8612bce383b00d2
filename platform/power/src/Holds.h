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

// logind's inhibitor of `what` in `mode`, named by `who` and `why`; its descriptor is closed
// when the hold is destroyed. Throws std::runtime_error saying why there is none ("no system
// bus (...)", "logind refused the inhibitor (...)").
std::unique_ptr<Hold> inhibitSleep(const std::string& what, const std::string& who,
                                   const std::string& why, const std::string& mode);

// The screen saver of $DISPLAY suspended over a connection of the hold's own; resumed (and the
// connection closed) when the hold is destroyed. Throws std::runtime_error saying why not
// ("no X display", "the X server has no screen saver extension", ...).
std::unique_ptr<Hold> suspendScreenSaver();

}  // namespace platform::power
