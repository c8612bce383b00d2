// DisplaySession: one session of the display recorder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Output/Bounds.h>
#include <strovel/Output/SessionTiming.h>

namespace strovel::metadata {

struct DisplaySession {
  static constexpr std::string_view kTypeName = "DisplaySession";

  // the session's main file, a bare name inside the recording folder
  std::string outputFilename;
  // the side file of changes, when the session keeps one
  std::optional<std::string> changesFilename;
  // hertz
  double displayRefreshRate = 0;
  // the recorded rectangle in global display points
  Bounds bounds;
  // points of bounds per video pixel
  double recordingScale = 0;
  // The five timing fields, written after the fields above.
  SessionTiming timing;

  friend bool operator==(const DisplaySession&, const DisplaySession&) = default;
};

void decode(const platform::json::Decoder& decoder, DisplaySession& out);
void encode(platform::json::Encoder& encoder, const DisplaySession& value);

}  // namespace strovel::metadata
