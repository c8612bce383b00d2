/*
 * Carries the GIF job, the frame request and the result between C++ and JavaScript. Each has a
 * described type, and plain encode and decode functions move its fields through a keyed container.
 * The two enums travel as strings, looked up in one table per enum. Field names and enum strings
 * are written out separately in the descriptions and the coding functions, so a change to one has
 * to be made in the others too. Decoding fills in values without judging them; checkGifEncodingJob
 * does that.
 */
#include "halvard/gif_encoding/GifEncodingJob.h"

#include <array>
#include <utility>

namespace halvard::gif_encoding {

namespace {

using native_bridge::JSType;
using native_bridge::JSTypeDefinition;

// Read in both directions: decodeRaw goes from text to value, rawOf from value to text. The same
// strings are listed again in JSTypeOf<GifQuality>::get().
constexpr std::array<std::pair<GifQuality, const char*>, 2> kQualities{
    {{GifQuality::kBalanced, "balanced"}, {GifQuality::kHigh, "high"}}};
constexpr std::array<std::pair<GifFramePass, const char*>, 2> kPasses{
    {{GifFramePass::kPalette, "palette"}, {GifFramePass::kEncode, "encode"}}};

// Scans the table for an exact, case-sensitive match: "high" gives kHigh, while "High" matches no
// row and throws. `out` is assigned only on a match, so a refused string leaves it as it was. The
// table's type fixes T, so a table cannot be paired with the wrong enum.
template <class T, std::size_t N>
void decodeRaw(const platform::json::Decoder& decoder,
               const std::array<std::pair<T, const char*>, N>& values, const char* typeName,
               T& out) {
  const std::string text = decoder.decodeString();
  for (const auto& [value, raw] : values) {
    if (text == raw) {
      out = value;
      return;
    }
  }
  // Names both the type and the offending text, for example "Cannot initialize GifQuality from
  // invalid String value best".
  throw decoder.dataCorruptedError(std::string("Cannot initialize ") + typeName +
                                   " from invalid String value " + text);
}

// The reverse lookup. A value without a row gives an empty string, not an error, so a new
// enumerator needs its row in the table before it can be encoded.
template <class T, std::size_t N>
std::string rawOf(const std::array<std::pair<T, const char*>, N>& values, T wanted) {
  for (const auto& [value, raw] : values) {
    if (value == wanted) return raw;
  }
  return "";
}

}  // namespace

void decode(const platform::json::Decoder& decoder, GifQuality& out) {
  decodeRaw(decoder, kQualities, "GifQuality", out);
}

void encode(platform::json::Encoder& encoder, GifQuality quality) {
  encoder.encode(rawOf(kQualities, quality));
}

void decode(const platform::json::Decoder& decoder, GifFramePass& out) {
  decodeRaw(decoder, kPasses, "GifFramePass", out);
}

void encode(platform::json::Encoder& encoder, GifFramePass pass) {
  encoder.encode(rawOf(kPasses, pass));
}

// JavaScript has a single number type, so the integer fields and the fractional framesPerSecond
// are described alike; the distinction is made in decode, which reads std::int64_t or double.
JSType GifEncodingJob::jsType() {
  return JSType::named("GifEncodingJob", [] {
    return JSTypeDefinition::structure(
        {"GifEncodingJob",
         std::nullopt,
         {{"outputPath", JSType::string(), std::nullopt},
          {"widthPx", JSType::number(), std::nullopt},
          {"heightPx", JSType::number(), std::nullopt},
          {"framesPerSecond", JSType::number(), std::nullopt},
          {"frameCount", JSType::number(),
           "Frames of the GIF, shown one after another at `framesPerSecond`."},
          {"paletteFrameCount", JSType::number(),
           "Frames sampled for the palette first (spread over the GIF by the caller)."},
          {"quality", native_bridge::jsTypeOf<GifQuality>(), std::nullopt},
          {"loops", JSType::boolean(), "Plays forever; otherwise once."}}});
  });
}

JSType GifFrameRequest::jsType() {
  return JSType::named("GifFrameRequest", [] {
    return JSTypeDefinition::structure(
        {"GifFrameRequest",
         std::nullopt,
         {{"pass", native_bridge::jsTypeOf<GifFramePass>(), std::nullopt},
          {"position", JSType::number(), std::nullopt}}});
  });
}

JSType GifEncodingResult::jsType() {
  return JSType::named("GifEncodingResult", [] {
    return JSTypeDefinition::structure(
        {"GifEncodingResult",
         std::nullopt,
         {{"bytes", JSType::number(), std::nullopt},
          {"writtenFrameCount", JSType::number(),
           "Frames written: frames that changed nothing extend the previous one instead."}}});
  });
}

// Fields are assigned one by one, so if one of them throws, `out` keeps the earlier ones and
// should not be used. A widthPx of 0 decodes without complaint here and is refused later by
// checkGifEncodingJob.
void decode(const platform::json::Decoder& decoder, GifEncodingJob& out) {
  auto c = decoder.container();
  out.outputPath = c.decode<std::string>("outputPath");
  out.widthPx = c.decode<std::int64_t>("widthPx");
  out.heightPx = c.decode<std::int64_t>("heightPx");
  out.framesPerSecond = c.decode<double>("framesPerSecond");
  out.frameCount = c.decode<std::int64_t>("frameCount");
  out.paletteFrameCount = c.decode<std::int64_t>("paletteFrameCount");
  out.quality = c.decode<GifQuality>("quality");
  out.loops = c.decode<bool>("loops");
}

void encode(platform::json::Encoder& encoder, const GifEncodingJob& job) {
  auto c = encoder.container();
  c.encode("outputPath", job.outputPath);
  c.encode("widthPx", job.widthPx);
  c.encode("heightPx", job.heightPx);
  c.encode("framesPerSecond", job.framesPerSecond);
  c.encode("frameCount", job.frameCount);
  c.encode("paletteFrameCount", job.paletteFrameCount);
  c.encode("quality", job.quality);
  c.encode("loops", job.loops);
}

// Takes a keyed object such as {"pass": "palette", "position": 0}; the encode below writes the
// same two keys.
void decode(const platform::json::Decoder& decoder, GifFrameRequest& out) {
  auto c = decoder.container();
  out.pass = c.decode<GifFramePass>("pass");
  out.position = c.decode<std::int64_t>("position");
}

void encode(platform::json::Encoder& encoder, const GifFrameRequest& request) {
  auto c = encoder.container();
  c.encode("pass", request.pass);
  c.encode("position", request.position);
}

void encode(platform::json::Encoder& encoder, const GifEncodingResult& result) {
  auto c = encoder.container();
  c.encode("bytes", result.bytes);
  c.encode("writtenFrameCount", result.writtenFrameCount);
}

}  // namespace halvard::gif_encoding

using halvard::gif_encoding::GifFramePass;
using halvard::gif_encoding::GifQuality;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;

// Defined outside halvard::gif_encoding because a member of a native_bridge specialization can
// only be defined in a namespace that encloses it; the using declarations above bring the short
// names back.
JSType native_bridge::JSTypeOf<GifQuality>::get() {
  return JSType::named("GifQuality", [] {
    return JSTypeDefinition::stringUnion(
        {"GifQuality",
         "`balanced`: the default compromise; `high`: larger files, fewer artifacts.",
         {{"balanced", std::nullopt}, {"high", std::nullopt}}});
  });
}

// The strings repeat those of kPasses. A pass added there but not here would be accepted by decode
// yet be absent from the described type.
JSType native_bridge::JSTypeOf<GifFramePass>::get() {
  return JSType::named("GifFramePass", [] {
    return JSTypeDefinition::stringUnion(
        {"GifFramePass", std::nullopt, {{"palette", std::nullopt}, {"encode", std::nullopt}}});
  });
}
