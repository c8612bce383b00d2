/*
 * Gives the result of a conversion its JavaScript type and moves it into and out of a keyed
 * container. The keys are matched by their text, so a field renamed in the type has to be renamed
 * in the encoder and the decoder too.
 */
#include "halvard/media_conversion/ConvertedMedia.h"

namespace halvard::media_conversion {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

JSType ConvertedMedia::jsType() {
  return JSType::named("ConvertedMedia", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "ConvertedMedia",
        std::nullopt,
        {
            FieldDescriptor{"hasAudio", JSType::boolean(), "An audio file was written."},
            FieldDescriptor{"isVideoEncoded", JSType::boolean(),
                            "The video was encoded again (not H.264, or rotated)."},
        }});
  });
}

void encode(platform::json::Encoder& encoder, const ConvertedMedia& media) {
  auto c = encoder.container();
  c.encode("hasAudio", media.hasAudio);
  c.encode("isVideoEncoded", media.isVideoEncoded);
}

void decode(const platform::json::Decoder& decoder, ConvertedMedia& media) {
  auto c = decoder.container();
  // The fields are filled one after the other: if the second decode throws, `media` already holds
  // the new `hasAudio`.
  media.hasAudio = c.decode<bool>("hasAudio");
  media.isVideoEncoded = c.decode<bool>("isVideoEncoded");
}

}  // namespace halvard::media_conversion
