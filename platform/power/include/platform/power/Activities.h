// Activities: what keeps the machine awake and its screen on while something that must not be
// interrupted (a recording) runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::power {

// While a token lives the machine does not go to sleep when idle, and the screen neither blanks
// nor powers down. Destroying the token ends the activity at once: it never waits for a part
// still being set up, which is let go as soon as it is held. Threads: any.
class ActivityToken {
 public:
  virtual ~ActivityToken() = default;
};

// One line for each part of an activity that could not be held, saying why ("sleep: no system
// bus (No such file or directory)", "sleep: the system bus did not answer in time", "screen
// saver: no X display"); empty when all is held.
using Shortfalls = std::vector<std::string>;
using SettledHandler = std::function<void(Shortfalls)>;

// Threads: any; every activity is independent of the others.
//
//   auto token = Activities::system()->beginActivity("strovel", "Recording screen",
//                                                    [&](Shortfalls shortfalls) {
//     for (auto& line : shortfalls) log.warning(line);
//   });
//   ...
//   token.reset();  // the machine may sleep again
class Activities {
 public:
  virtual ~Activities() = default;

  // Begins the activity and returns its token (never empty, even when nothing can be held)
  // without waiting for an answer from anyone. `who` names the program and `why` the reason, as
  // lists of inhibitors show them. `onSettled` is called once, when every part is held or known
  // not to be, with what could not be held: on the calling thread before beginActivity()
  // returns, or on another. It is not called once the token has been destroyed, and a token
  // destroyed while the call runs waits for its return (so it must not destroy the token).
  virtual std::unique_ptr<ActivityToken> beginActivity(const std::string& who,
                                                       const std::string& why,
                                                       SettledHandler onSettled) = 0;

  // The screen saver (with its power saving) of the X server of $DISPLAY suspended for as long
  // as the token keeps its connection; and logind's inhibitor of "sleep:idle" in mode "block",
  // taken on the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket) and held as
  // the descriptor it returns. The inhibitor is asked for on a thread of its own: connecting,
  // the bus's greeting and logind's answer together may take about 2 s, after which it is given
  // up as "the system bus did not answer in time"; `onSettled` is called on that thread.
  static std::shared_ptr<Activities> system();
};

}  // namespace platform::power
