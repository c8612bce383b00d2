// MicrophoneSession: one session of a microphone recorder: its audio file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Output/SessionTiming.h>

namespace strovel::metadata {

struct MicrophoneSession {
  static constexpr std::string_view kTypeName = "MicrophoneSession";

  // the session's main file, a bare name inside the recording folder
  std::string outputFilename;
  // The five timing fields, written after the fields above.
  SessionTiming timing;

  friend bool operator==(const MicrophoneSession&, const MicrophoneSession&) = default;
};

void decode(const platform::json::Decoder& decoder, MicrophoneSession& out);
void encode(platform::json::Encoder& encoder, const MicrophoneSession& value);

}  // namespace strovel::metadata
