// The values of a ProRes export: the job, its profile and the result, with their JSON coding and
// their published types.
#pragma once

#include <cstdint>
#include <string>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

#include <native_bridge/JSRepresentable.h>

namespace halvard::pro_res_encoding {

// "422-lt", "422", "422-hq", "4444"; exactly these strings decode.
enum class ProResProfile { kLt = 1, kStandard, kHq, kFull };

const char* rawValue(ProResProfile profile);
void decode(const platform::json::Decoder& decoder, ProResProfile& out);
void encode(platform::json::Encoder& encoder, ProResProfile profile);

struct ProResEncodingJob {
  static native_bridge::JSType jsType();
  std::string outputPath;
  std::int64_t widthPx = 0;
  std::int64_t heightPx = 0;
  std::int64_t framesPerSecond = 0;
  std::int64_t frameCount = 0;
  ProResProfile profile = ProResProfile::kStandard;
};

struct ProResEncodingResult {
  static native_bridge::JSType jsType();
  std::int64_t bytes = 0;
};

void decode(const platform::json::Decoder& decoder, ProResEncodingJob& out);
void encode(platform::json::Encoder& encoder, const ProResEncodingJob& job);
void encode(platform::json::Encoder& encoder, const ProResEncodingResult& result);

}  // namespace halvard::pro_res_encoding

template <>
struct native_bridge::JSTypeOf<halvard::pro_res_encoding::ProResProfile> {
  static native_bridge::JSType get();
};
