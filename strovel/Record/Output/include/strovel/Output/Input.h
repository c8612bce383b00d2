// Input: what the input recorder produced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/Input.h>
#include <strovel/Output/InputSession.h>

namespace strovel::metadata {

struct Input {
  static constexpr std::string_view kTypeName = "Input";

  // the recorder's id, unique within the recording
  std::string id;
  // the channel configuration the recorder was made from
  configuration::Input configuration;
  // in recording order
  std::vector<InputSession> sessions;

  friend bool operator==(const Input&, const Input&) = default;
};

void decode(const platform::json::Decoder& decoder, Input& out);
void encode(platform::json::Encoder& encoder, const Input& value);

}  // namespace strovel::metadata
