// ExternalDevice: what the recorder of an attached device produced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/ExternalDevice.h>
#include <strovel/Output/ExternalDeviceAudioSession.h>
#include <strovel/Output/ExternalDeviceVideoSession.h>

namespace strovel::metadata {

struct ExternalDevice {
  static constexpr std::string_view kTypeName = "ExternalDevice";

  // the recorder's id, unique within the recording
  std::string id;
  // the channel configuration the recorder was made from
  configuration::ExternalDevice configuration;
  // in recording order
  std::vector<ExternalDeviceVideoSession> sessions;
  // the device's audio sessions (none in the older build, whose sessions hold both)
  std::vector<ExternalDeviceAudioSession> audioSessions;

  friend bool operator==(const ExternalDevice&, const ExternalDevice&) = default;
};

void decode(const platform::json::Decoder& decoder, ExternalDevice& out);
void encode(platform::json::Encoder& encoder, const ExternalDevice& value);

}  // namespace strovel::metadata
