// RecordingPrepared: every recorder is ready for the next session.
//
// Encoded only, with "strovel": true and "type": "recordingPrepared" ahead of its own keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Encoder.h>

namespace strovel::message {

struct RecordingPrepared {
  static constexpr std::string_view kType = "recordingPrepared";

  std::int32_t pid = 0;  // the recorder process itself

  friend bool operator==(const RecordingPrepared&, const RecordingPrepared&) = default;
};

void encode(platform::json::Encoder& encoder, const RecordingPrepared& value);

}  // namespace strovel::message
