#include "halvard/audio_composition/AudioCompositionTypes.h"

#include <string>

namespace halvard::audio_composition {

namespace {

using native_bridge::JSType;
using native_bridge::JSTypeDefinition;

std::string decodedText(const platform::json::Decoder& decoder) { return decoder.decodeString(); }

[[noreturn]] void throwInvalid(const platform::json::Decoder& decoder, const char* typeName,
                               const std::string& text) {
  throw decoder.dataCorruptedError(std::string("Cannot initialize ") + typeName +
                                   " from invalid String value " + text);
}

}  // namespace

const char* rawValue(MixedAudioFormat format) {
  return format == MixedAudioFormat::aac ? "aac" : "apple-lossless";
}

const char* rawValue(MuxAudioCodec codec) { return codec == MuxAudioCodec::pcm ? "pcm" : "aac"; }

audio_mixing::MixFileFormat mixFileFormat(MixedAudioFormat format) {
  return format == MixedAudioFormat::aac ? audio_mixing::MixFileFormat::aac
                                         : audio_mixing::MixFileFormat::appleLossless;
}

void decode(const platform::json::Decoder& decoder, MixedAudioFormat& out) {
  const std::string text = decodedText(decoder);
  if (text == "apple-lossless") {
    out = MixedAudioFormat::appleLossless;
  } else if (text == "aac") {
    out = MixedAudioFormat::aac;
  } else {
    throwInvalid(decoder, "MixedAudioFormat", text);
  }
}

void encode(platform::json::Encoder& encoder, MixedAudioFormat format) {
  encoder.encode(std::string(rawValue(format)));
}

void decode(const platform::json::Decoder& decoder, MuxAudioCodec& out) {
  const std::string text = decodedText(decoder);
  if (text == "aac") {
    out = MuxAudioCodec::aac;
  } else if (text == "pcm") {
    out = MuxAudioCodec::pcm;
  } else {
    throwInvalid(decoder, "MuxAudioCodec", text);
  }
}

void encode(platform::json::Encoder& encoder, MuxAudioCodec codec) {
  encoder.encode(std::string(rawValue(codec)));
}

}  // namespace halvard::audio_composition

using halvard::audio_composition::MixedAudioFormat;
using halvard::audio_composition::MuxAudioCodec;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;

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
