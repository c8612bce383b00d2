/*
 * Adds the window kind to the shared registry; its factory yields one recorder for a channel with
 * window options and an empty list for any other channel.
 */
#include <strovel/Conductor/RecorderKinds.h>
#include <strovel/ScreenCaptureKitRecorders/WindowRecorder.h>

namespace strovel {

void registerWindowRecorderKind() {
  RecorderKinds::shared().add(
      RecorderKinds::Kind::window,
      [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
        const auto* options = c.channel.optionsIf<configuration::Window>();
        if (!options) return {};
        return {
            WindowRecorder::make(c.recorderId("window"), *options, c.outputDirectory, c.logger)};
      });
}

}  // namespace strovel
