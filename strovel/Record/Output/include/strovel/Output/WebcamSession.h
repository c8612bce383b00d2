// WebcamSession: one session of the camera recorder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Output/SessionTiming.h>
#include <strovel/Output/Size.h>

namespace strovel::metadata {

struct WebcamSession {
  static constexpr std::string_view kTypeName = "WebcamSession";

  // the session's main file, a bare name inside the recording folder
  std::string outputFilename;
  // the side file of changes, when the session keeps one
  std::optional<std::string> changesFilename;
  // the camera's frame rate, frames per second
  double deviceFrameRate = 0;
  // the video's size in pixels
  Size videoSize;
  // The five timing fields, written after the fields above.
  SessionTiming timing;

  friend bool operator==(const WebcamSession&, const WebcamSession&) = default;
};

void decode(const platform::json::Decoder& decoder, WebcamSession& out);
void encode(platform::json::Encoder& encoder, const WebcamSession& value);

}  // namespace strovel::metadata
