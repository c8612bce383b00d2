// RecordingStoppedWithError: a recorder failed and the recording ended cleanly.
//
// Encoded only, with "strovel": true and "type": "recordingStoppedWithError" ahead of its own keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Encoder.h>
#include <strovel/Configuration/StrovelError.h>

namespace strovel::message {

struct RecordingStoppedWithError {
  static constexpr std::string_view kType = "recordingStoppedWithError";

  // The failing recorder's error record.
  StrovelError error;

  friend bool operator==(const RecordingStoppedWithError&,
                         const RecordingStoppedWithError&) = default;
};

void encode(platform::json::Encoder& encoder, const RecordingStoppedWithError& value);

}  // namespace strovel::message
