// LatencyCriticalActivity: the system activity a recording holds from the recorders' set-up to
// its stop, so that the machine neither sleeps nor blanks its screen meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include <platform/log/Logger.h>
#include <platform/power/Activities.h>

namespace strovel {

// The conductors' log, with their source.
using ConductorLog =
    std::function<void(platform::log::LogLevel, std::string_view, const platform::log::Metadata&)>;

// begin() logs "Starting latency critical activity." (debug), begins the activity "Recording
// screen" and logs "Started latency critical activity." (notice) without waiting for the parts
// that take a peer's answer (logind's inhibitor). Once every part is held or known not to be,
// it warns once with what could not be held (a machine without logind or an X display, a bus
// that does not answer: the recording goes on all the same), from whichever thread knew last;
// an activity ended before that warns of nothing. take() hands the activity over to the stop
// that ends it, once, and the stop never waits for a part still being set up; the process's
// end ends it too.
//
// Threads: any. `log` of begin() must stay usable until the activity has ended.
//
//   LatencyCriticalActivity activity(platform::power::Activities::system());
//   activity.begin(log);
//   ...
//   finishStopReport(log, activity.take(), ...);  // "Ending ...", ended, "Ended ..."
class LatencyCriticalActivity {
 public:
  explicit LatencyCriticalActivity(std::shared_ptr<platform::power::Activities> activities)
      : activities_(std::move(activities)) {}

  void begin(const ConductorLog& log);
  // The activity begun and not yet taken; empty otherwise.
  std::unique_ptr<platform::power::ActivityToken> take();

 private:
  const std::shared_ptr<platform::power::Activities> activities_;
  std::mutex mutex_;
  std::unique_ptr<platform::power::ActivityToken> token_;  // guarded by mutex_
};

}  // namespace strovel
