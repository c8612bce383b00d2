/*
 * Moves the job, its profile and the result between C++ values and JSON, and describes the same
 * shapes for the published types. The profile's strings come from one table that both coding
 * directions search. The published union lists those strings again, and the field names are
 * repeated in decode, encode and jsType, so a change to one has to be made in the others by hand.
 */
#include "halvard/pro_res_encoding/ProResEncodingJob.h"

#include <array>
#include <utility>

namespace halvard::pro_res_encoding {

namespace {

using native_bridge::JSType;
using native_bridge::JSTypeDefinition;

// A new profile needs a row here as well as an entry in the string union at the end of the file.
constexpr std::array<std::pair<ProResProfile, const char*>, 4> kProfiles{
    {{ProResProfile::kLt, "422-lt"},
     {ProResProfile::kStandard, "422"},
     {ProResProfile::kHq, "422-hq"},
     {ProResProfile::kFull, "4444"}}};

}  // namespace

// The pointer is to a string literal, so it stays valid for the whole run. A value without a row
// gives "", which decode refuses.
const char* rawValue(ProResProfile profile) {
  for (const auto& [value, raw] : kProfiles) {
    if (value == profile) return raw;
  }
  return "";
}

// Compares whole strings, so "422-hq" passes over the "422" row and matches its own. `out` is
// written only on a match; on a throw it keeps its earlier value.
void decode(const platform::json::Decoder& decoder, ProResProfile& out) {
  const std::string text = decoder.decodeString();
  for (const auto& [value, raw] : kProfiles) {
    if (text == raw) {
      out = value;
      return;
    }
  }
  throw decoder.dataCorruptedError("Cannot initialize ProResProfile from invalid String value " +
                                   text);
}

void encode(platform::json::Encoder& encoder, ProResProfile profile) {
  encoder.encode(std::string(rawValue(profile)));
}

JSType ProResEncodingJob::jsType() {
  return JSType::named("ProResEncodingJob", [] {
    return JSTypeDefinition::structure(
        {"ProResEncodingJob",
         std::nullopt,
         {{"outputPath", JSType::string(), std::nullopt},
          {"widthPx", JSType::number(), std::nullopt},
          {"heightPx", JSType::number(), std::nullopt},
          {"framesPerSecond", JSType::number(),
           "Whole frames per second (the export's frame rates are)."},
          {"frameCount", JSType::number(), std::nullopt},
          {"profile", native_bridge::jsTypeOf<ProResProfile>(), std::nullopt}}});
  });
}

JSType ProResEncodingResult::jsType() {
  return JSType::named("ProResEncodingResult", [] {
    return JSTypeDefinition::structure(
        {"ProResEncodingResult", std::nullopt, {{"bytes", JSType::number(), std::nullopt}}});
  });
}

// Fields are filled one after another, so a throw part way leaves `out` half written. No range is
// checked here: a width of 0 or a negative frame count is stored as it is, and
// checkProResEncodingJob refuses it before the export starts.
void decode(const platform::json::Decoder& decoder, ProResEncodingJob& out) {
  auto c = decoder.container();
  out.outputPath = c.decode<std::string>("outputPath");
  out.widthPx = c.decode<std::int64_t>("widthPx");
  out.heightPx = c.decode<std::int64_t>("heightPx");
  out.framesPerSecond = c.decode<std::int64_t>("framesPerSecond");
  out.frameCount = c.decode<std::int64_t>("frameCount");
  out.profile = c.decode<ProResProfile>("profile");
}

void encode(platform::json::Encoder& encoder, const ProResEncodingJob& job) {
  auto c = encoder.container();
  c.encode("outputPath", job.outputPath);
  c.encode("widthPx", job.widthPx);
  c.encode("heightPx", job.heightPx);
  c.encode("framesPerSecond", job.framesPerSecond);
  c.encode("frameCount", job.frameCount);
  c.encode("profile", job.profile);
}

void encode(platform::json::Encoder& encoder, const ProResEncodingResult& result) {
  auto c = encoder.container();
  c.encode("bytes", result.bytes);
}

}  // namespace halvard::pro_res_encoding

native_bridge::JSType native_bridge::JSTypeOf<halvard::pro_res_encoding::ProResProfile>::get() {
  return JSType::named("ProResProfile", [] {
    return JSTypeDefinition::stringUnion(
        {"ProResProfile",
         "Apple's ProRes flavours, by data rate: `422-lt` < `422` < `422-hq` < `4444`.",
         {{"422-lt", std::nullopt},
          {"422", std::nullopt},
          {"422-hq", std::nullopt},
          {"4444", std::nullopt}}});
  });
}
