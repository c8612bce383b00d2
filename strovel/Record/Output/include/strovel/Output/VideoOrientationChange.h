// VideoOrientationChange: one item of a camera or device session's orientation changes file.
// Written only; nothing reads it back.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include <platform/json/Encoder.h>
#include <strovel/Configuration/StringEnumeration.h>

namespace strovel::metadata {

using strovel::encode;

struct VideoOrientationChange {
  // How the turn to the new rotation is shown.
  enum class Animation { instant, clockwise, counterClockwise };

  // Degrees to turn the video from this change on so that its horizon is level (0 or 90).
  double videoRotationAngleForHorizontalLevel = 0;
  Animation animation = Animation::instant;
  double unixStartMs = 0;
  double processTimeStartMs = 0;

  friend bool operator==(const VideoOrientationChange&, const VideoOrientationChange&) = default;
};

void encode(platform::json::Encoder& encoder, const VideoOrientationChange& value);

}  // namespace strovel::metadata

template <>
struct strovel::StringEnumeration<strovel::metadata::VideoOrientationChange::Animation> {
  using E = strovel::metadata::VideoOrientationChange::Animation;
  static constexpr std::string_view kTypeName = "Animation";
  static constexpr std::array<std::pair<E, std::string_view>, 3> kCases{{
      {E::instant, "instant"},
      {E::clockwise, "clockwise"},
      {E::counterClockwise, "counterClockwise"},
  }};
};
