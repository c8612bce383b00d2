// LegacyDisplay: what the legacy display recorder produced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/LegacyDisplay.h>
#include <strovel/Output/LegacyDisplaySession.h>

namespace strovel::metadata {

struct LegacyDisplay {
  static constexpr std::string_view kTypeName = "LegacyDisplay";

  // the recorder's id, unique within the recording
  std::string id;
  // the channel configuration the recorder was made from
  configuration::LegacyDisplay configuration;
  // in recording order
  std::vector<LegacyDisplaySession> sessions;

  friend bool operator==(const LegacyDisplay&, const LegacyDisplay&) = default;
};

void decode(const platform::json::Decoder& decoder, LegacyDisplay& out);
void encode(platform::json::Encoder& encoder, const LegacyDisplay& value);

}  // namespace strovel::metadata
