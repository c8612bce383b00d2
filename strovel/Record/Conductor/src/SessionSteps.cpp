/*
 * Holds the state changes for starting and pausing a session, and the closing report of a stop.
 * recordStep() and pauseStep() work on the state and session passed in and add their log lines to
 * a list, so the caller can hold its lock during the step and write the lines later.
 * finishStopReport() logs directly and throws if recorders failed.
 */
#include <strovel/Conductor/SessionSteps.h>

#include <platform/json/Writer.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Output/ClockBases.h>
#include <strovel/Utilities/Globals.h>

namespace strovel {

namespace {
using Level = platform::log::LogLevel;
std::string stepNumber(double value) { return platform::json::formatDouble(value); }
std::string stateText(ConductorState state) { return std::string(caseName(state)); }
}  // namespace

// Returns true only when this call started the session. On both refusals the state and the session
// stay unchanged and a warning is added. The caller must guard state and session.
bool recordStep(ConductorState& state, Session& session, ConductorLogLines& lines) {
  if (state != ConductorState::preparedToRecord) {
    lines.push_back({Level::warning,
                     "To record state must be .preparedToRecord.",
                     {{"state", stateText(state)}}});
    return false;
  }
  double now = ClockBases::uptimeNow();
  if (session.contains(now)) {
    lines.push_back({Level::warning,
                     "Ignored resume call, already resumed.",
                     {{"recordFrom", stepNumber(session.recordFrom())}, {"now", stepNumber(now)}}});
    return false;
  }
  lines.push_back({Level::debug, "Resuming recording.", {}});
  // The clock is read again, so recordFrom may lie slightly after now.
  session.start(ClockBases::uptimeNow());
  lines.push_back(
      {Level::notice, "Recording resumed.", {{"recordFrom", stepNumber(session.recordFrom())}}});
  state = ConductorState::recording;
  return true;
}

bool pauseStep(ConductorState& state, Session& session, ConductorLogLines& lines) {
  if (state != ConductorState::recording) {
    lines.push_back(
        {Level::warning, "To pause state must be .recording.", {{"state", stateText(state)}}});
    return false;
  }
  // Set before the session is checked: even when the session has already ended and the result is
  // false, the state is paused and a stop can go on from there.
  state = ConductorState::paused;
  double now = ClockBases::uptimeNow();
  if (!session.contains(now)) {
    lines.push_back(
        {Level::warning,
         "Ignored pause call, already paused.",
         {{"recordUntil", stepNumber(session.recordUntil())}, {"now", stepNumber(now)}}});
    return false;
  }
  lines.push_back({Level::debug, "Pausing recording.", {}});
  session.stop(ClockBases::uptimeNow());
  lines.push_back(
      {Level::notice, "Recording paused.", {{"recordUntil", stepNumber(session.recordUntil())}}});
  return true;
}

void finishStopReport(const ConductorLog& log,
                      std::unique_ptr<platform::power::ActivityToken> activity,
                      std::size_t recorders, std::size_t outputs,
                      const std::vector<std::exception_ptr>& errors) {
  // Ended before the errors are looked at, so a failed clean-up does not keep the activity alive.
  // A null token only leads to a warning.
  if (activity) {
    log(Level::debug, "Ending latency critical activity.", {});
    activity.reset();
    log(Level::notice, "Ended latency critical activity.", {});
  } else {
    log(Level::warning, "Lost reference to latency critical activity.", {});
  }
  // The log gets each error in full, while the exception carries just their number: two errors
  // give "Stop recording encountered 2 errors during cleanup."
  if (!errors.empty()) {
    platform::log::MetadataValue::List descriptions;
    for (const auto& error : errors) descriptions.emplace_back(Globals::describe(error));
    log(Level::error, "Recording stopped with errors.",
        {{"recorders", std::to_string(recorders)},
         {"metadataCount", std::to_string(outputs)},
         {"errors", descriptions}});
    throw StrovelError(
        StrovelError::ErrorType::internalError,
        "Stop recording encountered " + std::to_string(errors.size()) + " errors during cleanup.");
  }
  log(Level::notice, "Recording stopped.",
      {{"recorders", std::to_string(recorders)},
       {"metadataCount", std::to_string(outputs)},
       {"errorCount", "0"}});
}

}  // namespace strovel
