/*
 * Describes a TimeSpan to the native bridge and reads and writes it as JSON, using the same two
 * key names in all three places.
 */
#include <halvard/geometry/TimeSpan.h>

namespace halvard::geometry {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

JSType TimeSpan::jsType() {
  return JSType::named("TimeSpan", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "TimeSpan",
        "A stretch of time in milliseconds, in whatever clock its owner says (a video's, a "
        "session's).",
        {
            FieldDescriptor{"startTimeMs", JSType::number(), std::nullopt},
            FieldDescriptor{"endTimeMs", JSType::number(), std::nullopt},
        }});
  });
}

void encode(platform::json::Encoder& encoder, const TimeSpan& span) {
  // Start is written before end; TimeSpanTest compares the exact text.
  auto c = encoder.container();
  c.encode("startTimeMs", span.startTimeMs);
  c.encode("endTimeMs", span.endTimeMs);
}

void decode(const platform::json::Decoder& decoder, TimeSpan& span) {
  auto c = decoder.container();
  // If the end fails to decode, the start has already been replaced in `span`.
  span.startTimeMs = c.decode<double>("startTimeMs");
  span.endTimeMs = c.decode<double>("endTimeMs");
}

}  // namespace halvard::geometry
