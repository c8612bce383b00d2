// DrivenConductor: what the recording driver, its signal handlers and its abort handler need of
// a conductor; the recorder's conductor and the older build's conductor both provide it.
#pragma once

#include <exception>
#include <filesystem>
#include <string_view>

#include <strovel/Configuration/StrovelError.h>

namespace strovel {

// The life of a recording, shared by both conductors.
enum class ConductorState {
  new_,  // "new"
  settingUp,
  setupCompleted,
  preparing,
  preparedToRecord,
  recording,
  paused,
  stopping,
  stopped,
};
// The state's case name, as in "state=paused".
std::string_view caseName(ConductorState state);
// new to preparing: the recorders are getting ready and no session can be stopped yet.
bool isGettingReady(ConductorState state);

class DrivenConductor {
 public:
  using State = ConductorState;

  virtual ~DrivenConductor() = default;

  virtual void setupRecorders() = 0;
  virtual void prepare() = 0;
  virtual void record() = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;

  // What an abort after a recorder's fatal error did.
  struct AbortOutcome {
    // The conductor was stopping or stopped already: the caller does nothing more.
    bool alreadyStopping = false;
    // The stop the abort ran failed with this, when the conductor passes that on.
    std::exception_ptr stopFailure;
  };
  // Stops as far as the state allows; never throws.
  virtual AbortOutcome abortRecording() = 0;

  virtual void broadcastRecordingStopped(const StrovelError& error) = 0;
  // True once, when a stop() came while the recording was still getting ready. Whoever ends
  // the getting ready asks, and stops.
  virtual bool takeDeferredStop() = 0;

  virtual State state() const = 0;
  virtual const std::filesystem::path& outputDirectory() const = 0;
};

}  // namespace strovel
