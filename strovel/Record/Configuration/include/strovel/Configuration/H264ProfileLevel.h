// H264ProfileLevel: the H.264 profile and level that a screen's video encoder is asked for.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include <strovel/Configuration/StringEnumeration.h>

namespace strovel::configuration {

using strovel::decode;
using strovel::encode;

enum class H264ProfileLevel {
  baseline30,
  baseline31,
  baseline41,
  baselineAutoLevel,  // Baseline, level chosen by the encoder
  main30,
  main31,
  main32,
  main41,
};

}  // namespace strovel::configuration

template <>
struct strovel::StringEnumeration<strovel::configuration::H264ProfileLevel> {
  using E = strovel::configuration::H264ProfileLevel;
  static constexpr std::string_view kTypeName = "H264ProfileLevel";
  static constexpr std::array<std::pair<E, std::string_view>, 8> kCases{{
      {E::baseline30, "baseline30"},
      {E::baseline31, "baseline31"},
      {E::baseline41, "baseline41"},
      {E::baselineAutoLevel, "baselineAutoLevel"},
      {E::main30, "main30"},
      {E::main31, "main31"},
      {E::main32, "main32"},
      {E::main41, "main41"},
  }};
};
