// RecordingResumed: a recording session has started.
//
// Encoded only, with "strovel": true and "type": "recordingResumed" ahead of its own keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Encoder.h>

namespace strovel::message {

struct RecordingResumed {
  static constexpr std::string_view kType = "recordingResumed";

  double unixStartMs = 0;
  double processTimeStartMs = 0;

  friend bool operator==(const RecordingResumed&, const RecordingResumed&) = default;
};

void encode(platform::json::Encoder& encoder, const RecordingResumed& value);

}  // namespace strovel::message
