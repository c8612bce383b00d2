/*
 * Ties the microphone channel kind to its recorder: each channel that carries microphone options
 * yields one recorder built from the context, and a channel without them yields an empty list, not
 * an error.
 */
#include <strovel/Conductor/RecorderKinds.h>
#include <strovel/TarnwellRecorders/TarnwellMicrophoneRecorder.h>

namespace strovel {

void registerMicrophoneRecorderKind() {
  RecorderKinds::shared().add(
      RecorderKinds::Kind::microphone,
      [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
        const auto* options = c.channel.optionsIf<configuration::Microphone>();
        if (!options) return {};
        return {TarnwellMicrophoneRecorder::make(c.recorderId("microphone"), *options,
                                                 c.outputDirectory, c.stdOutWriter, c.logger)};
      });
}

}  // namespace strovel
