// Microphone: what a microphone recorder produced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/Microphone.h>
#include <strovel/Output/MicrophoneSession.h>

namespace strovel::metadata {

struct Microphone {
  static constexpr std::string_view kTypeName = "Microphone";

  // the recorder's id, unique within the recording
  std::string id;
  // the channel configuration the recorder was made from
  configuration::Microphone configuration;
  // in recording order
  std::vector<MicrophoneSession> sessions;

  friend bool operator==(const Microphone&, const Microphone&) = default;
};

void decode(const platform::json::Decoder& decoder, Microphone& out);
void encode(platform::json::Encoder& encoder, const Microphone& value);

}  // namespace strovel::metadata
