/*
 * Adds a factory for each of three recorder kinds to the shared registry. A factory takes its
 * kind's options out of the channel in the context and returns a list with one recorder built from
 * them.
 */
#include <strovel/DeviceRecorders/DeviceRecorderKinds.h>

#include <strovel/Conductor/RecorderKinds.h>
#include <strovel/DeviceRecorders/ExternalDeviceRecorder.h>
#include <strovel/DeviceRecorders/LegacyDisplayRecorder.h>
#include <strovel/DeviceRecorders/WebcamRecorder.h>

namespace strovel {

void registerDeviceRecorderKinds() {
  using Kind = RecorderKinds::Kind;
  RecorderKinds::shared().add(
      Kind::webcam, [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
        // A channel that holds another kind's options gives a null pointer here, and the factory
        // then answers with an empty list instead of an error.
        const auto* options = c.channel.optionsIf<configuration::Webcam>();
        if (!options) return {};
        return {
            WebcamRecorder::make(c.recorderId("webcam"), *options, c.outputDirectory, c.logger)};
      });
  RecorderKinds::shared().add(
      Kind::legacyDisplay, [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
        const auto* options = c.channel.optionsIf<configuration::LegacyDisplay>();
        if (!options) return {};
        return {LegacyDisplayRecorder::make(c.recorderId("legacy-display"), *options,
                                            c.outputDirectory, c.logger)};
      });
  RecorderKinds::shared().add(
      Kind::externalDevice, [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
        const auto* options = c.channel.optionsIf<configuration::ExternalDevice>();
        if (!options) return {};
        // Backend, check interval and older variant are left to their defaults. This make() throws
        // when camera access is refused, and the exception leaves through the factory.
        return {ExternalDeviceRecorder::make(c.recorderId("external-device"), *options,
                                             c.outputDirectory, c.logger)};
      });
}

}  // namespace strovel
