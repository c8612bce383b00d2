/*
 * Registers a factory for the legacyMicrophone kind: a channel holding Microphone options yields
 * one recorder built from the context's id, folder and logger, and a channel with other options
 * yields an empty list.
 */
#include <strovel/Conductor/RecorderKinds.h>
#include <strovel/DeviceRecorders/LegacyMicrophoneRecorder.h>

namespace strovel {

void registerLegacyMicrophoneRecorderKind() {
  using Kind = RecorderKinds::Kind;
  RecorderKinds::shared().add(
      Kind::legacyMicrophone,
      [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
        const auto* options = c.channel.optionsIf<configuration::Microphone>();
        if (!options) return {};
        return {LegacyMicrophoneRecorder::make(
            c.recorderId(recorderKindIdSuffix(Kind::legacyMicrophone)), *options, c.outputDirectory,
            c.logger)};
      });
}

}  // namespace strovel
