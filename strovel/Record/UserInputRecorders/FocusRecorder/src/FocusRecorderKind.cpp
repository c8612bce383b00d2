#include <strovel/Conductor/RecorderKinds.h>
#include <strovel/FocusRecorder/FocusRecorder.h>
#include <strovel/FocusRecorder/RegisterFocusRecorder.h>

namespace strovel {

void registerFocusRecorderKind() {
  RecorderKinds::shared().add(
      RecorderKinds::Kind::focus,
      [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
        const auto* options = c.channel.optionsIf<configuration::Focus>();
        if (!options) return {};
        return {std::make_shared<FocusRecorder>(c.recorderId("focus"), *options, c.outputDirectory,
                                                c.logger)};
      });
}

}  // namespace strovel
