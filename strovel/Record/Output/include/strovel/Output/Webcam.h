// Webcam: what the camera recorder produced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/Webcam.h>
#include <strovel/Output/WebcamSession.h>

namespace strovel::metadata {

struct Webcam {
  static constexpr std::string_view kTypeName = "Webcam";

  // the recorder's id, unique within the recording
  std::string id;
  // the channel configuration the recorder was made from
  configuration::Webcam configuration;
  // in recording order
  std::vector<WebcamSession> sessions;

  friend bool operator==(const Webcam&, const Webcam&) = default;
};

void decode(const platform::json::Decoder& decoder, Webcam& out);
void encode(platform::json::Encoder& encoder, const Webcam& value);

}  // namespace strovel::metadata
