// Makes the "display", "window" and "systemAudio" channel kinds available in strovel-compat.
#include <strovel/compat/DisplayRecorder.h>
#include <strovel/compat/Recorder.h>
#include <strovel/compat/SystemAudioRecorder.h>
#include <strovel/compat/WindowRecorder.h>

namespace {

using strovel::RecorderContext;
using strovel::compat::RecorderKinds;
using Recorders = std::vector<std::shared_ptr<strovel::compat::Recorder>>;

// Initialising this constant is what registers the three kinds; the value true is only there to
// have something to initialise. Nothing refers to it by name, so a linker taking this object from
// a static library may leave it out, and the kinds with it.
const bool kScreenRegistered = [] {
  RecorderKinds::shared().add(RecorderKinds::Kind::display, [](const RecorderContext& c) {
    const auto* options = c.channel.optionsIf<strovel::configuration::Display>();
    // A channel without display options yields an empty list, not an error; the same holds for the
    // two kinds below.
    if (!options) return Recorders{};
    return Recorders{strovel::compat::DisplayRecorder::make(
        c.recorderId("display"), *options, c.outputDirectory, c.stdOutWriter, c.logger)};
  });
  RecorderKinds::shared().add(RecorderKinds::Kind::window, [](const RecorderContext& c) {
    const auto* options = c.channel.optionsIf<strovel::configuration::Window>();
    if (!options) return Recorders{};
    // Unlike the other two, the window recorder takes no stdout writer.
    return Recorders{strovel::compat::WindowRecorder::make(c.recorderId("window"), *options,
                                                           c.outputDirectory, c.logger)};
  });
  RecorderKinds::shared().add(RecorderKinds::Kind::systemAudio, [](const RecorderContext& c) {
    const auto* options = c.channel.optionsIf<strovel::configuration::SystemAudio>();
    if (!options) return Recorders{};
    return Recorders{strovel::compat::SystemAudioRecorder::make(
        c.recorderId("systemAudio"), *options, c.outputDirectory, c.stdOutWriter, c.logger)};
  });
  return true;
}();

}  // namespace
