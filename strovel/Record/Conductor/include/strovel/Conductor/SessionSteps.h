// SessionSteps: the two steps both conductors take on their current session, record and
// pause, with the log lines they give; and the end of a stop they share.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include <platform/log/Logger.h>
#include <platform/power/Activities.h>
#include <strovel/Conductor/DrivenConductor.h>
#include <strovel/Conductor/LatencyCriticalActivity.h>
#include <strovel/Session/Session.h>

namespace strovel {

// A log line composed under a conductor's lock and written after it is released.
struct ConductorLogLine {
  platform::log::LogLevel level;
  std::string message;
  platform::log::Metadata metadata;
};
using ConductorLogLines = std::vector<ConductorLogLine>;

// preparedToRecord to recording: starts `session` now. False, with a warning line, when the
// state is another or the session already runs.
bool recordStep(ConductorState& state, Session& session, ConductorLogLines& lines);
// recording to paused: ends `session` now. False, with a warning line, when the state is
// another or the session was not running (the state is paused then all the same).
bool pauseStep(ConductorState& state, Session& session, ConductorLogLines& lines);

// The last lines of a stop once "metadata.json" is written: the end of the latency-critical
// activity (`activity`, empty when it is no longer held) and the recorders' failures, which
// make the stop fail with "Stop recording encountered <n> errors during cleanup.". Logs
// through `log` (the conductor's source).
void finishStopReport(const ConductorLog& log,
                      std::unique_ptr<platform::power::ActivityToken> activity,
                      std::size_t recorders, std::size_t outputs,
                      const std::vector<std::exception_ptr>& errors);

}  // namespace strovel
