// Metadata: the content of "metadata.json", the index of a recording folder: the recorder's
// version, its log file, whether the recording has ended, the sessions and one entry per
// recorder.
//
//   Metadata metadata{.state = Metadata::State::partial, .sessions = ..., .recorders = ...};
//   std::string bytes = metadata.fileContents();  // pretty, sorted keys, non-finite as strings
//
// The records of the entries are reachable under this type's name: Metadata::RecorderOutput,
// Metadata::DisplaySession, Metadata::WindowRecordingChange, ...
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <platform/json/Writer.h>
#include <strovel/Output/DisplaySession.h>
#include <strovel/Output/ExternalDeviceAudioSession.h>
#include <strovel/Output/ExternalDeviceVideoSession.h>
#include <strovel/Output/FocusSession.h>
#include <strovel/Output/InputSession.h>
#include <strovel/Output/LegacyDisplaySession.h>
#include <strovel/Output/MicrophoneSession.h>
#include <strovel/Output/ProgramVersion.h>
#include <strovel/Output/RecorderOutput.h>
#include <strovel/Output/SessionTiming.h>
#include <strovel/Output/State.h>
#include <strovel/Output/SystemAudioSession.h>
#include <strovel/Output/VideoOrientationChange.h>
#include <strovel/Output/WebcamSession.h>
#include <strovel/Output/WindowRecordingChange.h>
#include <strovel/Output/WindowSession.h>

namespace strovel {

struct Metadata {
  static constexpr std::string_view kTypeName = "Metadata";

  using State = metadata::State;
  using RecordingSession = metadata::RecordingSession;
  using SessionTiming = metadata::SessionTiming;
  using RecorderOutput = metadata::RecorderOutput;
  using Cursor = metadata::Cursor;
  using Input = metadata::Input;
  using Focus = metadata::Focus;
  using Webcam = metadata::Webcam;
  using Microphone = metadata::Microphone;
  using ExternalDevice = metadata::ExternalDevice;
  using LegacyDisplay = metadata::LegacyDisplay;
  using Display = metadata::Display;
  using Window = metadata::Window;
  using SystemAudio = metadata::SystemAudio;
  using InputSession = metadata::InputSession;
  using FocusSession = metadata::FocusSession;
  using MicrophoneSession = metadata::MicrophoneSession;
  using SystemAudioSession = metadata::SystemAudioSession;
  using ExternalDeviceAudioSession = metadata::ExternalDeviceAudioSession;
  using ExternalDeviceVideoSession = metadata::ExternalDeviceVideoSession;
  using WebcamSession = metadata::WebcamSession;
  using LegacyDisplaySession = metadata::LegacyDisplaySession;
  using DisplaySession = metadata::DisplaySession;
  using WindowSession = metadata::WindowSession;
  using WindowRecordingChange = metadata::WindowRecordingChange;
  using VideoOrientationChange = metadata::VideoOrientationChange;

  std::string strovelVersion = std::string(programVersion());
  std::optional<std::string> logFilename;
  // Not written by the older build, which writes the file once, complete.
  State state = State::partial;
  std::vector<RecordingSession> sessions;  // oldest first
  std::vector<RecorderOutput> recorders;

  // How "metadata.json" is written: pretty-printed, keys sorted, "\/" for the solidus, and
  // +∞, −∞ and NaN as the strings "+infinity", "-infinity" and "NaN".
  static platform::json::WriteOptions fileWriteOptions();
  // The bytes of "metadata.json" for this record. Throws platform::json::Error.
  std::string fileContents() const;

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

void decode(const platform::json::Decoder& decoder, Metadata& out);
void encode(platform::json::Encoder& encoder, const Metadata& value);

}  // namespace strovel
