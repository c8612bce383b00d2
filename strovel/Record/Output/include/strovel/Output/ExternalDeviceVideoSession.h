// ExternalDeviceVideoSession: one video session of an attached phone or tablet.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/StringEnumeration.h>
#include <strovel/Output/SessionTiming.h>
#include <strovel/Output/Size.h>

namespace strovel::metadata {

using strovel::decode;
using strovel::encode;

struct ExternalDeviceVideoSession {
  static constexpr std::string_view kTypeName = "ExternalDeviceVideoSession";

  enum class Orientation { portrait, landscape };

  // Landscape when the video is wider than high, portrait otherwise (a square one too).
  static Orientation orientationOf(const Size& videoSize) {
    return videoSize.width > videoSize.height ? Orientation::landscape : Orientation::portrait;
  }

  // the session's movie, a bare name inside the recording folder
  std::string outputFilename;
  // the video's size in pixels
  Size videoSize;
  Orientation videoOrientation = Orientation::portrait;
  // the orientation changes file, when the video turned
  std::optional<std::string> changesFilename;
  // The five timing fields, written after the fields above.
  SessionTiming timing;

  friend bool operator==(const ExternalDeviceVideoSession&,
                         const ExternalDeviceVideoSession&) = default;
};

void decode(const platform::json::Decoder& decoder, ExternalDeviceVideoSession& out);
void encode(platform::json::Encoder& encoder, const ExternalDeviceVideoSession& value);

}  // namespace strovel::metadata

template <>
struct strovel::StringEnumeration<strovel::metadata::ExternalDeviceVideoSession::Orientation> {
  using E = strovel::metadata::ExternalDeviceVideoSession::Orientation;
  static constexpr std::string_view kTypeName = "Orientation";
  static constexpr std::array<std::pair<E, std::string_view>, 2> kCases{{
      {E::portrait, "portrait"},
      {E::landscape, "landscape"},
  }};
};
