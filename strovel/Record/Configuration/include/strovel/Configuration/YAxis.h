// YAxis: which edge of a display a crop rectangle's "y" counts from.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include <strovel/Configuration/StringEnumeration.h>

namespace strovel::configuration {

using strovel::decode;
using strovel::encode;

enum class YAxis {
  // "y" is the distance from the display's top edge down to the rectangle's top edge.
  topBasedIncreasingDownwards,
  // "y" is the distance from the display's bottom edge up to the rectangle's bottom edge.
  bottomBasedIncreasingUpwards,
};

}  // namespace strovel::configuration

template <>
struct strovel::StringEnumeration<strovel::configuration::YAxis> {
  using E = strovel::configuration::YAxis;
  static constexpr std::string_view kTypeName = "YAxis";
  static constexpr std::array<std::pair<E, std::string_view>, 2> kCases{{
      {E::topBasedIncreasingDownwards, "topBasedIncreasingDownwards"},
      {E::bottomBasedIncreasingUpwards, "bottomBasedIncreasingUpwards"},
  }};
};
