// SilenceKind: the two kinds of silence a microphone's silence detector reports.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include <strovel/Configuration/StringEnumeration.h>

namespace strovel {

enum class SilenceKind {
  pureZero,   // audio buffers keep arriving but every sample is zero
  noSamples,  // audio buffers have stopped arriving
};

template <>
struct StringEnumeration<SilenceKind> {
  static constexpr std::string_view kTypeName = "SilenceKind";
  static constexpr std::array<std::pair<SilenceKind, std::string_view>, 2> kCases{{
      {SilenceKind::pureZero, "pureZero"},
      {SilenceKind::noSamples, "noSamples"},
  }};
};

}  // namespace strovel
