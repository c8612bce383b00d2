/*
 * Carries a media file's facts from the media reader to script callers: from() copies them,
 * jsType() describes the resulting object, and encode() and decode() turn it into JSON and back.
 * The key strings are spelled out separately in the description, the encoder and the decoder, so a
 * renamed or added field has to change in all three together.
 */
#include "halvard/media_files/MediaFileFacts.h"

namespace halvard::media_files {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

MediaFileFacts MediaFileFacts::from(const media::MediaFacts& facts) {
  // Filled by position, so the order must follow the member declarations; widthPx and heightPx
  // share a type, and swapping them would still compile.
  return {facts.durationMs, facts.widthPx, facts.heightPx, facts.framesPerSecond, facts.hasAudio};
}

JSType MediaFileFacts::jsType() {
  return JSType::named("MediaFileFacts", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "MediaFileFacts",
        std::nullopt,
        {
            FieldDescriptor{"durationMs", JSType::optional(JSType::number()), std::nullopt},
            FieldDescriptor{"widthPx", JSType::optional(JSType::number()),
                            "As shown (after the video's rotation); null for audio."},
            FieldDescriptor{"heightPx", JSType::optional(JSType::number()), std::nullopt},
            FieldDescriptor{"framesPerSecond", JSType::optional(JSType::number()), std::nullopt},
            FieldDescriptor{"hasAudio", JSType::boolean(), std::nullopt},
        }});
  });
}

void encode(platform::json::Encoder& encoder, const MediaFileFacts& facts) {
  auto c = encoder.container();
  c.encodeIfPresent("durationMs", facts.durationMs);
  c.encodeIfPresent("widthPx", facts.widthPx);
  c.encodeIfPresent("heightPx", facts.heightPx);
  c.encodeIfPresent("framesPerSecond", facts.framesPerSecond);
  // Written even when false, because decode() reads this key with the plain call and not with
  // decodeIfPresent.
  c.encode("hasAudio", facts.hasAudio);
}

void decode(const platform::json::Decoder& decoder, MediaFileFacts& facts) {
  auto c = decoder.container();
  facts.durationMs = c.decodeIfPresent<double>("durationMs");
  facts.widthPx = c.decodeIfPresent<std::int64_t>("widthPx");
  facts.heightPx = c.decodeIfPresent<std::int64_t>("heightPx");
  facts.framesPerSecond = c.decodeIfPresent<double>("framesPerSecond");
  facts.hasAudio = c.decode<bool>("hasAudio");
}

}  // namespace halvard::media_files
