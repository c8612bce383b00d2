/*
 * Registers the factory that makes one DisplayRecorder, with the default backend and policy, from
 * a channel's display options, and returns no recorder when the channel holds other options.
 */
#include <strovel/Conductor/RecorderKinds.h>
#include <strovel/ScreenCaptureKitRecorders/DisplayRecorder.h>

namespace strovel {

void registerDisplayRecorderKind() {
  RecorderKinds::shared().add(
      RecorderKinds::Kind::display,
      [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
        const auto* options = c.channel.optionsIf<configuration::Display>();
        if (!options) return {};
        return {DisplayRecorder::make(c.recorderId("display"), *options, c.outputDirectory,
                                      c.stdOutWriter, c.logger)};
      });
}

}  // namespace strovel
