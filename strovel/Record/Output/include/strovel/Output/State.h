// State: whether the recording that "metadata.json" describes has ended.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include <strovel/Configuration/StringEnumeration.h>

namespace strovel::metadata {

using strovel::decode;
using strovel::encode;

enum class State {
  partial,   // written while the recording runs; later writes replace the file
  complete,  // the final write, after every recorder has finished
};

}  // namespace strovel::metadata

template <>
struct strovel::StringEnumeration<strovel::metadata::State> {
  using E = strovel::metadata::State;
  static constexpr std::string_view kTypeName = "State";
  static constexpr std::array<std::pair<E, std::string_view>, 2> kCases{{
      {E::partial, "partial"},
      {E::complete, "complete"},
  }};
};
