#include <strovel/Conductor/RecorderKinds.h>
#include <strovel/CursorRecorder/CursorRecorder.h>
#include <strovel/InputRecorder/InputRecorder.h>
#include <strovel/InputRecorder/RegisterInputRecorder.h>

namespace strovel {

void registerInputRecorderKind() {
  RecorderKinds::shared().add(
      RecorderKinds::Kind::input,
      [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
        const auto* options = c.channel.optionsIf<configuration::Input>();
        if (!options) return {};
        configuration::Cursor cursorConfiguration;
        cursorConfiguration.logLevel = options->logLevel;
        auto cursor = CursorRecorder::make(c.recorderId("cursor"), cursorConfiguration,
                                           c.outputDirectory, c.logger);
        auto input = std::make_shared<InputRecorder>(
            c.recorderId("input"), *options, cursor->timeline(), c.outputDirectory, c.logger);
        return {cursor, input};
      });
}

}  // namespace strovel
