/*
 * Maps a channel kind to a recorder name and an id suffix, builds the id of a recorder, and raises
 * the configuration error for a kind that is not available.
 */
#include <strovel/Conductor/RecorderKinds.h>

#include <strovel/Configuration/StrovelError.h>

namespace strovel {

// An id set on the channel wins. Otherwise index 2 and the suffix "webcam" give
// "channel-2-webcam"; the index keeps two channels of one kind apart.
std::string RecorderContext::recorderId(std::string_view defaultSuffix) const {
  if (const auto& id = channel.id()) return *id;
  return "channel-" + std::to_string(channelIndex) + "-" + std::string(defaultSuffix);
}

// Throws on every call, so control does not return to the caller.
void refuseKind(Configuration::Channel::TypeValue kind) {
  throw StrovelError(StrovelError::ErrorType::invalidConfiguration,
                     std::string(recorderKindName(kind)) + " is not available in this build");
}

std::string_view recorderKindName(Configuration::Channel::TypeValue kind) {
  using Kind = Configuration::Channel::TypeValue;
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
  // Reached only by a value outside the enumeration. Without a default label, a compiler can warn
  // about a kind that has no case.
  return "UnknownRecorder";
}

// These texts fit recorderId() as its suffix, so a changed text changes the default ids built from
// it.
std::string_view recorderKindIdSuffix(Configuration::Channel::TypeValue kind) {
  using Kind = Configuration::Channel::TypeValue;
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
