// SilenceChunk: one quiet stretch of a file, in milliseconds from its start.
#pragma once

#include <cstdint>
#include <string_view>

#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::silence {

struct SilenceChunk {
  static constexpr std::string_view kTypeName = "SilenceChunk";
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  double avgAmplitude = 0;  // mean RMS level of the stretch's windows, 0...1 of full scale
  std::int64_t durationMs = 0;

  friend bool operator==(const SilenceChunk&, const SilenceChunk&) = default;
  static native_bridge::JSType jsType();
};

void encode(platform::json::Encoder& encoder, const SilenceChunk& chunk);
void decode(const platform::json::Decoder& decoder, SilenceChunk& chunk);

}  // namespace halvard::silence
