// SystemAudioSession: one session of the system-audio recorder: its audio file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Output/SessionTiming.h>

namespace strovel::metadata {

struct SystemAudioSession {
  static constexpr std::string_view kTypeName = "SystemAudioSession";

  // the session's main file, a bare name inside the recording folder
  std::string outputFilename;
  // The five timing fields, written after the fields above.
  SessionTiming timing;

  friend bool operator==(const SystemAudioSession&, const SystemAudioSession&) = default;
};

void decode(const platform::json::Decoder& decoder, SystemAudioSession& out);
void encode(platform::json::Encoder& encoder, const SystemAudioSession& value);

}  // namespace strovel::metadata
