// Activities: what keeps the machine awake and its screen on while something that must not be
// interrupted (a recording) runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::power {

// While a token lives the machine does not go to sleep when idle, and the screen neither blanks
// nor powers down. Destroying the token ends the activity. Threads: any.
class ActivityToken {
 public:
  virtual ~ActivityToken() = default;
};

struct BegunActivity {
  std::unique_ptr<ActivityToken> token;  // never empty, even when nothing could be held
  // One line for each part of the activity that could not be held, saying why ("sleep: no
  // system bus (No such file or directory)", "screen saver: no X display"); empty when all is
  // held.
  std::vector<std::string> shortfalls;
};

// Threads: any; every activity is independent of the others.
//
//   auto begun = Activities::system()->beginActivity("strovel", "Recording screen");
//   for (auto& line : begun.shortfalls) log.warning(line);
//   ...
//   begun.token.reset();  // the machine may sleep again
class Activities {
 public:
  virtual ~Activities() = default;

  // `who` names the program and `why` the reason, as lists of inhibitors show them.
  virtual BegunActivity beginActivity(const std::string& who, const std::string& why) = 0;

  // logind's inhibitor of "sleep:idle" in mode "block", taken on the system bus
  // ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket) and held as the descriptor it returns;
  // and the screen saver (with its power saving) of the X server of $DISPLAY suspended for as
  // long as the token keeps its connection.
  static std::shared_ptr<Activities> system();
};

}  // namespace platform::power
