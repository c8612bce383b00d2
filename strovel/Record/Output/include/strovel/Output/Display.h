// Display: what the display recorder produced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/Display.h>
#include <strovel/Output/DisplaySession.h>

namespace strovel::metadata {

struct Display {
  static constexpr std::string_view kTypeName = "Display";

  // the recorder's id, unique within the recording
  std::string id;
  // the channel configuration the recorder was made from
  configuration::Display configuration;
  // in recording order
  std::vector<DisplaySession> sessions;

  friend bool operator==(const Display&, const Display&) = default;
};

void decode(const platform::json::Decoder& decoder, Display& out);
void encode(platform::json::Encoder& encoder, const Display& value);

}  // namespace strovel::metadata
