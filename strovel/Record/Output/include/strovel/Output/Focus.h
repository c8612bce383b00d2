// Focus: what the focus recorder produced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/Focus.h>
#include <strovel/Output/FocusSession.h>

namespace strovel::metadata {

struct Focus {
  static constexpr std::string_view kTypeName = "Focus";

  // the recorder's id, unique within the recording
  std::string id;
  // the channel configuration the recorder was made from
  configuration::Focus configuration;
  // in recording order
  std::vector<FocusSession> sessions;

  friend bool operator==(const Focus&, const Focus&) = default;
};

void decode(const platform::json::Decoder& decoder, Focus& out);
void encode(platform::json::Encoder& encoder, const Focus& value);

}  // namespace strovel::metadata
