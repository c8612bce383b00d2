/*
 * Ties the two audio enums to the words that stand for them in JSON and in the JS type
 * definitions. One table per enum serves both decoding and encoding, so the two directions agree.
 * The string unions at the end spell the same words a second time and must change together with
 * the tables.
 */
#include "halvard/audio_composition/AudioCompositionTypes.h"

#include <array>
#include <cstddef>
#include <string>

namespace halvard::audio_composition {

namespace {

template <class T>
struct RawValue {
  T value;
  const char* raw;
};

// A new enumerator needs a row in its table: without one its text is refused when decoding, and
// rawOf falls back to the first row, so it would be encoded under another value's name.
constexpr std::array<RawValue<MixedAudioFormat>, 2> kFormats{
    {{MixedAudioFormat::appleLossless, "apple-lossless"}, {MixedAudioFormat::aac, "aac"}}};
constexpr std::array<RawValue<MuxAudioCodec>, 2> kCodecs{
    {{MuxAudioCodec::aac, "aac"}, {MuxAudioCodec::pcm, "pcm"}}};

// Compares whole strings, case included: "aac" sets `out`, while "AAC" throws and leaves `out` as
// it was.
template <class T, size_t N>
void decodeRaw(const platform::json::Decoder& decoder, const std::array<RawValue<T>, N>& values,
               const char* typeName, T& out) {
  const std::string text = decoder.decodeString();
  for (const auto& entry : values) {
    if (text == entry.raw) {
      out = entry.value;
      return;
    }
  }
  throw decoder.dataCorruptedError(std::string("Cannot initialize ") + typeName +
                                   " from invalid String value " + text);
}

template <class T, size_t N>
const char* rawOf(const std::array<RawValue<T>, N>& values, T wanted) {
  for (const auto& entry : values) {
    if (entry.value == wanted) return entry.raw;
  }
  return values.front().raw;
}

}  // namespace

const char* rawValue(MixedAudioFormat format) { return rawOf(kFormats, format); }
const char* rawValue(MuxAudioCodec codec) { return rawOf(kCodecs, codec); }

// Every value but `aac` maps to Apple Lossless, so a further format would need its own case here.
audio_mixing::MixFileFormat mixFileFormat(MixedAudioFormat format) {
  return format == MixedAudioFormat::aac ? audio_mixing::MixFileFormat::aac
                                         : audio_mixing::MixFileFormat::appleLossless;
}

void decode(const platform::json::Decoder& decoder, MixedAudioFormat& out) {
  decodeRaw(decoder, kFormats, "MixedAudioFormat", out);
}

void encode(platform::json::Encoder& encoder, MixedAudioFormat format) {
  encoder.encode(std::string(rawValue(format)));
}

void decode(const platform::json::Decoder& decoder, MuxAudioCodec& out) {
  decodeRaw(decoder, kCodecs, "MuxAudioCodec", out);
}

void encode(platform::json::Encoder& encoder, MuxAudioCodec codec) {
  encoder.encode(std::string(rawValue(codec)));
}

}  // namespace halvard::audio_composition

using halvard::audio_composition::MixedAudioFormat;
using halvard::audio_composition::MuxAudioCodec;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;

// Callers are typed by this union but decoded by `kFormats`; a word found in only one of them
// would either be refused at run time or be missing from the type.
JSType native_bridge::JSTypeOf<MixedAudioFormat>::get() {
  return JSType::named("MixedAudioFormat", [] {
    return JSTypeDefinition::stringUnion(
        {"MixedAudioFormat",
         "`appleLossless`: for a mux that encodes the movie's audio (ProRes's PCM). `aac`: the "
         "movie's own 192 kbps track,\nwritten the video's length (`durationMs`), which "
         "`muxVideoWithAudio` then passes through as it is.",
         {{"apple-lossless", std::nullopt}, {"aac", std::nullopt}}});
  });
}

JSType native_bridge::JSTypeOf<MuxAudioCodec>::get() {
  return JSType::named("MuxAudioCodec", [] {
    return JSTypeDefinition::stringUnion(
        {"MuxAudioCodec",
         "`aac`: 192 kbps, for delivery (MP4). `pcm`: 24-bit 48 kHz uncompressed, what editing "
         "formats (ProRes) carry.",
         {{"aac", std::nullopt}, {"pcm", std::nullopt}}});
  });
}
