// SystemAudio: what the system-audio recorder produced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/SystemAudio.h>
#include <strovel/Output/SystemAudioSession.h>

namespace strovel::metadata {

struct SystemAudio {
  static constexpr std::string_view kTypeName = "SystemAudio";

  // the recorder's id, unique within the recording
  std::string id;
  // the channel configuration the recorder was made from
  configuration::SystemAudio configuration;
  // in recording order
  std::vector<SystemAudioSession> sessions;

  friend bool operator==(const SystemAudio&, const SystemAudio&) = default;
};

void decode(const platform::json::Decoder& decoder, SystemAudio& out);
void encode(platform::json::Encoder& encoder, const SystemAudio& value);

}  // namespace strovel::metadata
