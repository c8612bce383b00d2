#include <strovel/Conductor/RecorderKinds.h>

namespace strovel {

std::string RecorderContext::recorderId(std::string_view defaultSuffix) const {
  if (const auto& id = channel.id()) return *id;
  return "channel-" + std::to_string(channelIndex) + "-" + std::string(defaultSuffix);
}

RecorderKinds& RecorderKinds::shared() {
  static RecorderKinds* kinds = new RecorderKinds;
  return *kinds;
}

void RecorderKinds::add(Kind kind, RecorderMaker maker) {
  std::lock_guard lock(mutex_);
  makers_.insert_or_assign(kind, std::move(maker));
}

std::optional<RecorderMaker> RecorderKinds::maker(Kind kind) const {
  std::lock_guard lock(mutex_);
  auto found = makers_.find(kind);
  if (found == makers_.end()) return std::nullopt;
  return found->second;
}

std::string_view RecorderKinds::recorderName(Kind kind) {
  switch (kind) {
    case Kind::input:
      return "InputRecorder";
    case Kind::focus:
      return "FocusRecorder";
    case Kind::webcam:
      return "WebcamRecorder";
    case Kind::legacyMicrophone:
      return "LegacyMicrophoneRecorder";
    case Kind::microphone:
      return "TarnwellMicrophoneRecorder";
    case Kind::externalDevice:
      return "ExternalDeviceRecorder";
    case Kind::legacyDisplay:
      return "LegacyDisplayRecorder";
    case Kind::display:
      return "DisplayRecorder";
    case Kind::window:
      return "WindowRecorder";
    case Kind::systemAudio:
      return "SystemAudioRecorder";
  }
  return "UnknownRecorder";
}

std::string_view RecorderKinds::defaultIdSuffix(Kind kind) {
  switch (kind) {
    case Kind::input:
      return "input";
    case Kind::focus:
      return "focus";
    case Kind::webcam:
      return "webcam";
    case Kind::legacyMicrophone:
      return "legacy-microphone";
    case Kind::microphone:
      return "microphone";
    case Kind::externalDevice:
      return "external-device";
    case Kind::legacyDisplay:
      return "legacy-display";
    case Kind::display:
      return "display";
    case Kind::window:
      return "window";
    case Kind::systemAudio:
      return "system-audio";
  }
  return "unknown";
}

}  // namespace strovel
