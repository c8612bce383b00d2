/*
 * Describes the sweep's figures to the JavaScript bridge and carries them to and from JSON. jsType
 * declares an object with five number fields, and encode and decode write and read the same five
 * keys. The key strings are spelled out separately in each of the three functions, so a renamed or
 * added field has to change in all of them together.
 */
#include <halvard/person_matte/PersonMatteSweepStats.h>

namespace halvard::person_matte {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

JSType PersonMatteSweepStats::jsType() {
  return JSType::named("PersonMatteSweepStats", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "PersonMatteSweepStats",
        std::nullopt,
        {
            FieldDescriptor{"frameCount", JSType::number(), std::nullopt},
            FieldDescriptor{"seconds", JSType::number(),
                            "Wall time of the sweep (decoding, inference and writing), without "
                            "loading the network."},
            FieldDescriptor{"framesPerSecond", JSType::number(), std::nullopt},
            FieldDescriptor{"width", JSType::number(), std::nullopt},
            FieldDescriptor{"height", JSType::number(), std::nullopt},
        }});
  });
}

void encode(platform::json::Encoder& encoder, const PersonMatteSweepStats& stats) {
  auto c = encoder.container();
  c.encode("frameCount", stats.frameCount);
  c.encode("seconds", stats.seconds);
  c.encode("framesPerSecond", stats.framesPerSecond);
  c.encode("width", stats.width);
  c.encode("height", stats.height);
}

void decode(const platform::json::Decoder& decoder, PersonMatteSweepStats& stats) {
  auto c = decoder.container();
  // Frame count and sizes are read as 64-bit integers, the other two as doubles. Fields are
  // assigned one by one, so if a later decode call throws, the earlier fields are already
  // overwritten.
  stats.frameCount = c.decode<std::int64_t>("frameCount");
  stats.seconds = c.decode<double>("seconds");
  stats.framesPerSecond = c.decode<double>("framesPerSecond");
  stats.width = c.decode<std::int64_t>("width");
  stats.height = c.decode<std::int64_t>("height");
}

}  // namespace halvard::person_matte
