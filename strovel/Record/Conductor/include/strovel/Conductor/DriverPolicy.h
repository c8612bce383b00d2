// DriverPolicy: where the recording drivers of the two recorder builds differ: the signals,
// the abort handler, the screen-capture step and the conductor they drive.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include <platform/log/Logger.h>
#include <strovel/Conductor/DrivenConductor.h>
#include <strovel/Configuration/Configuration.h>
#include <strovel/Utilities/NDJSONWriter.h>

namespace strovel {

// Value-initialised, it is strovel's own driver.
struct DriverPolicy {
  // SIGINT: refused ("SIGINT not supported, use SIGTERM to stop."), or, when set, a stop
  // exactly like SIGTERM's.
  bool sigintStops = false;
  // The free space of the recording's disk is logged once the recorders are prepared and when
  // a recorder aborts the recording.
  bool logsDiskSpace = true;
  // A SIGTSTP that finds no session running, after one was recorded, only logs: preparing
  // from there would fail and end the program with every session's file unfinished.
  bool pauseWithoutSessionOnlyLogs = false;
  // The active displays and the thermal state (and its changes) are logged at start-up.
  bool logsDisplaysAndThermalState = true;
  // Allows the screen-capture devices before the recorders are made; false fails the
  // recording with "Failed to enable DAL devices.". Empty: enableDAL(), whose failure is only
  // a warning ("Failed to enable DAL devices").
  std::function<bool()> allowScreenCaptureDevices;
  // Makes the conductor over the build's recorders for the channels. Empty: strovel's
  // Conductor over the recorders of the kinds the driver was given.
  using MakeConductor = std::function<std::shared_ptr<DrivenConductor>(
      const Configuration& configuration, const std::filesystem::path& outputDirectory,
      const platform::log::Logger& logger, NDJSONWriter& stdOutWriter)>;
  MakeConductor makeConductor;
};

}  // namespace strovel
