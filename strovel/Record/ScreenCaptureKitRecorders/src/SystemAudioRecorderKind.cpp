/*
 * Registers with the shared kinds table a factory that builds one system-audio recorder from a
 * channel, or returns an empty list when the channel holds no system-audio options.
 */
#include <strovel/Conductor/RecorderKinds.h>
#include <strovel/ScreenCaptureKitRecorders/SystemAudioRecorder.h>

namespace strovel {

void registerSystemAudioRecorderKind() {
  RecorderKinds::shared().add(
      RecorderKinds::Kind::systemAudio,
      [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
        const auto* options = c.channel.optionsIf<configuration::SystemAudio>();
        if (!options) return {};
        return {SystemAudioRecorder::make(c.recorderId("systemAudio"), *options, c.outputDirectory,
                                          c.stdOutWriter, c.logger)};
      });
}

}  // namespace strovel
