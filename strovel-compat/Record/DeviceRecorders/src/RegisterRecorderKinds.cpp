// Makes the older build's "webcam", "legacyDisplay", "externalDevice", "microphone" and
// "legacyMicrophone" channel kinds available in the program that links this file.
#include <strovel/compat/DeviceRecorders.h>
#include <strovel/compat/MicrophoneRecorder.h>
#include <strovel/compat/Recorder.h>

namespace strovel::compat {

// Adds one factory per channel kind to the shared registry. A factory gets the channel's context
// and returns the recorders for it, or none when the channel's options are of another type.
// Calling this again would add the same kinds a second time.
void registerCompatDeviceRecorderKinds() {
  using Kind = RecorderKinds::Kind;
  using Made = std::vector<std::shared_ptr<Recorder>>;
  auto& kinds = RecorderKinds::shared();
  kinds.add(Kind::webcam, [](const RecorderContext& c) -> Made {
    const auto* options = c.channel.optionsIf<configuration::Webcam>();
    if (!options) return {};
    return {makeWebcamRecorder(c.recorderId(recorderKindIdSuffix(Kind::webcam)), *options,
                               c.outputDirectory, c.logger)};
  });
  kinds.add(Kind::legacyDisplay, [](const RecorderContext& c) -> Made {
    const auto* options = c.channel.optionsIf<configuration::LegacyDisplay>();
    if (!options) return {};
    return {makeLegacyDisplayRecorder(c.recorderId(recorderKindIdSuffix(Kind::legacyDisplay)),
                                      *options, c.outputDirectory, c.logger)};
  });
  kinds.add(Kind::externalDevice, [](const RecorderContext& c) -> Made {
    const auto* options = c.channel.optionsIf<configuration::ExternalDevice>();
    if (!options) return {};
    return {makeExternalDeviceRecorder(c.recorderId(recorderKindIdSuffix(Kind::externalDevice)),
                                       *options, c.outputDirectory, c.logger)};
  });
  // Both microphone kinds use one option type; they differ in the id suffix and in the
  // MicrophoneKind handed to makeMicrophoneRecorder.
  for (const auto& [kind, microphone] :
       {std::pair{Kind::microphone, MicrophoneKind::kit},
        std::pair{Kind::legacyMicrophone, MicrophoneKind::legacy}}) {
    // The kind and microphone values are captured by copy, because the loop's list is gone by the
    // time a factory is called later.
    kinds.add(kind, [kind, microphone](const RecorderContext& c) -> Made {
      const auto* options = c.channel.optionsIf<configuration::Microphone>();
      if (!options) return {};
      return {makeMicrophoneRecorder(microphone, c.recorderId(recorderKindIdSuffix(kind)), *options,
                                     c.outputDirectory, c.logger)};
    });
  }
}

namespace {
// Initialising this constant runs the registration at program start, without a call from
// elsewhere; true is there only to give it a value.
const bool kRecorderKindsRegistered = [] {
  registerCompatDeviceRecorderKinds();
  return true;
}();
}  // namespace

}  // namespace strovel::compat
