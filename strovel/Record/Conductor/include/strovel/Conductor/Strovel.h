// Strovel: the recording driver: turns one configuration into a running recording, from the
// recording folder and its log file to the recorders, the conductor and the signal wiring.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include <platform/log/Logger.h>
#include <strovel/Conductor/Conductor.h>
#include <strovel/Conductor/DriverPolicy.h>
#include <strovel/Conductor/RecorderKinds.h>
#include <strovel/Conductor/SignalWiring.h>
#include <strovel/Configuration/Configuration.h>
#include <strovel/Utilities/NDJSONWriter.h>
#include <strovel/Utilities/SignalSources.h>

namespace strovel {

// make() logs the start-up facts, connects the capture kit's log, logs the active displays and
// the thermal state (watched from then on, every change logged) and validates the
// configuration (throwing its StrovelError); nothing is on disk then. record() creates the
// folder (which must not exist: "Output directory already exists") and "strovel.log" in it,
// moves the log there, installs the process-wide handlers, makes the recorders and the
// conductor, installs the signal handlers on the main run loop and starts the task that sets
// up and prepares the recorders; it returns once that task runs. runUntilStopped() then parks
// the main thread in the main run loop until the recording has ended.
//
// Every error thrown is for the caller to end the process with (App::terminate()).
//
// Threads: make() and record() on the main thread, before the main run loop runs.
//
//   auto driver = Strovel::make(configuration, logger, NDJSONWriter::stdOut());
//   driver->record();
//   return Strovel::runUntilStopped(std::move(driver), logger);
class Strovel : public std::enable_shared_from_this<Strovel> {
 public:
  static std::shared_ptr<Strovel> make(Configuration configuration, platform::log::Logger logger,
                                       NDJSONWriter& stdOutWriter,
                                       RecorderKinds& kinds = RecorderKinds::shared(),
                                       DriverPolicy policy = {});
  Strovel(const Strovel&) = delete;
  Strovel& operator=(const Strovel&) = delete;

  void record();

  // Sends the log to standard output when no log file is open yet, runs the main run loop,
  // and returns the exit code (0) once something stopped it.
  static int runUntilStopped(std::shared_ptr<Strovel> driver, const platform::log::Logger& logger);

  std::shared_ptr<DrivenConductor> conductor() const { return conductor_; }

  // One or two recorders per channel, in channel order. A kind this build has no recorder
  // for is refused with an invalidConfiguration StrovelError.
  static std::vector<std::shared_ptr<Recorder>> createRecorders(
      const Configuration& configuration, const std::filesystem::path& outputDirectory,
      const platform::log::Logger& logger, NDJSONWriter& stdOutWriter, const RecorderKinds& kinds);

 private:
  Strovel(Configuration configuration, platform::log::Logger logger, NDJSONWriter& stdOutWriter,
          RecorderKinds& kinds, DriverPolicy policy);
  void allowScreenCaptureDevices();
  void start();
  void connectKitLogger();
  void logActiveDisplays() const;
  void logThermalState() const;

  const Configuration configuration_;
  platform::log::Logger logger_;
  NDJSONWriter& stdOutWriter_;
  RecorderKinds& kinds_;
  const DriverPolicy policy_;
  std::shared_ptr<DrivenConductor> conductor_;
  SignalSources signalSources_;
};

}  // namespace strovel
