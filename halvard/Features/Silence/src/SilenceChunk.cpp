/*
 * Describes a chunk to JavaScript and carries it to and from JSON. The type description, the
 * encoder and the decoder each spell out the same four keys by hand, so a renamed or added field
 * has to be changed in all three.
 */
#include "halvard/silence/SilenceChunk.h"

namespace halvard::silence {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

JSType SilenceChunk::jsType() {
  return JSType::named("SilenceChunk", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "SilenceChunk",
        std::nullopt,
        {
            FieldDescriptor{"startMs", JSType::number(), std::nullopt},
            FieldDescriptor{"endMs", JSType::number(), std::nullopt},
            FieldDescriptor{"avgAmplitude", JSType::number(),
                            "The mean RMS level of its windows, 0...1 of full scale."},
            FieldDescriptor{"durationMs", JSType::number(), std::nullopt},
        }});
  });
}

void encode(platform::json::Encoder& encoder, const SilenceChunk& chunk) {
  auto c = encoder.container();
  c.encode("startMs", chunk.startMs);
  c.encode("endMs", chunk.endMs);
  c.encode("avgAmplitude", chunk.avgAmplitude);
  // For chunks made by quietRuns this equals endMs minus startMs; it is still written as a key of
  // its own, and decode reads it back instead of computing it.
  c.encode("durationMs", chunk.durationMs);
}

void decode(const platform::json::Decoder& decoder, SilenceChunk& chunk) {
  auto c = decoder.container();
  chunk.startMs = c.decode<std::int64_t>("startMs");
  chunk.endMs = c.decode<std::int64_t>("endMs");
  chunk.avgAmplitude = c.decode<double>("avgAmplitude");
  chunk.durationMs = c.decode<std::int64_t>("durationMs");
}

}  // namespace halvard::silence
