// Makes the "input" channel kind available in strovel-compat: a cursor recorder, then an
// input recorder sharing its timeline.
#include <strovel/compat/CursorRecorder.h>
#include <strovel/compat/InputRecorder.h>
#include <strovel/compat/Recorder.h>

namespace {
const bool kInputRegistered = [] {
  using strovel::compat::RecorderKinds;
  RecorderKinds::shared().add(
      RecorderKinds::Kind::input,
      [](const strovel::RecorderContext& c)
          -> std::vector<std::shared_ptr<strovel::compat::Recorder>> {
        const auto* options = c.channel.optionsIf<strovel::configuration::Input>();
        if (!options) return {};
        strovel::configuration::Cursor cursorConfiguration;
        cursorConfiguration.logLevel = options->logLevel;
        auto cursor = strovel::compat::CursorRecorder::make(
            c.recorderId("cursor"), cursorConfiguration, c.outputDirectory, c.logger);
        auto input = std::make_shared<strovel::compat::InputRecorder>(
            c.recorderId("input"), *options, cursor->timeline(), c.outputDirectory, c.logger);
        return {cursor, input};
      });
  return true;
}();
}  // namespace
