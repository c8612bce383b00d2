// NoRecentFrames: no new frame or audio buffer has arrived for a while.
//
// Encoded only, with "strovel": true and "type": "noRecentFrames" ahead of its own keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Encoder.h>

namespace strovel::message {

struct NoRecentFrames {
  static constexpr std::string_view kType = "noRecentFrames";

  std::string source;  // the id of the recorder that reports it

  friend bool operator==(const NoRecentFrames&, const NoRecentFrames&) = default;
};

void encode(platform::json::Encoder& encoder, const NoRecentFrames& value);

}  // namespace strovel::message
