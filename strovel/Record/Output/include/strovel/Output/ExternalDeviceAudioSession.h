// ExternalDeviceAudioSession: one audio session of an attached device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Output/SessionTiming.h>

namespace strovel::metadata {

struct ExternalDeviceAudioSession {
  static constexpr std::string_view kTypeName = "ExternalDeviceAudioSession";

  // the session's main file, a bare name inside the recording folder
  std::string outputFilename;
  // The five timing fields, written after the fields above.
  SessionTiming timing;

  friend bool operator==(const ExternalDeviceAudioSession&,
                         const ExternalDeviceAudioSession&) = default;
};

void decode(const platform::json::Decoder& decoder, ExternalDeviceAudioSession& out);
void encode(platform::json::Encoder& encoder, const ExternalDeviceAudioSession& value);

}  // namespace strovel::metadata
