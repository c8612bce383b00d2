/*
 * Fills in the driver policy of the older build: a few switches, a hook that allows screen capture
 * devices, and a factory that makes the recorders and hands them to a Conductor.
 */
#include <strovel/compat/OlderDriver.h>

#include <platform/capture/ScreenCaptureDevices.h>
#include <strovel/compat/Conductor.h>
#include <strovel/compat/MetadataSizeBound.h>
#include <strovel/compat/Recorder.h>

namespace strovel::compat {

DriverPolicy olderDriverPolicy() {
  DriverPolicy policy;
  policy.sigintStops = true;
  policy.logsDiskSpace = false;
  policy.logsDisplaysAndThermalState = false;
  policy.allowScreenCaptureDevices = [] { return platform::capture::allowScreenCaptureDevices(); };
  policy.makeConductor = [](const Configuration& configuration,
                            const std::filesystem::path& outputDirectory,
                            const platform::log::Logger& logger,
                            NDJSONWriter& stdOutWriter) -> std::shared_ptr<DrivenConductor> {
    auto recorders =
        RecorderKinds::shared().makeRecorders(configuration, outputDirectory, logger, stdOutWriter);
    // Measured once here and copied into the callback, so later calls need only arithmetic and do
    // not touch the configuration, which is a reference.
    MetadataSizeBound bound(configuration);
    return Conductor::make(std::move(recorders), outputDirectory, logger, stdOutWriter,
                           [bound](std::size_t sessions) { return bound.bytes(sessions); });
  };
  return policy;
}

}  // namespace strovel::compat
