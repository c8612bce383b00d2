// PersonMatteSweepStats: what a whole-video sweep reports: its frame count, wall time, rate and
// the mattes' size.
#pragma once

#include <cstdint>
#include <string_view>

#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::person_matte {

struct PersonMatteSweepStats {
  static constexpr std::string_view kTypeName = "PersonMatteSweepStats";
  std::int64_t frameCount = 0;
  double seconds = 0;
  double framesPerSecond = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  static native_bridge::JSType jsType();
};

void encode(platform::json::Encoder& encoder, const PersonMatteSweepStats& stats);
void decode(const platform::json::Decoder& decoder, PersonMatteSweepStats& stats);

}  // namespace halvard::person_matte
