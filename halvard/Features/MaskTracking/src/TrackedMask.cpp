/*
 * Describes TrackedMask and MaskContentChanges to JavaScript and carries both to and from JSON.
 * The field names are literals in the type description, in encode and in decode, and all three
 * have to agree for a value to survive the round trip.
 */
#include "halvard/mask_tracking/TrackedMask.h"

namespace halvard::mask_tracking {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

JSType TrackedMask::jsType() {
  // The name literals repeat kTypeName from the header, so a rename has to reach all of them.
  return JSType::named("TrackedMask", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "TrackedMask",
        std::nullopt,
        {
            FieldDescriptor{"startTimeMs", JSType::number(), std::nullopt},
            FieldDescriptor{"endTimeMs", JSType::number(), std::nullopt},
            FieldDescriptor{"bounds", geometry::Rect::jsType(), "In the video's pixels."},
        }});
  });
}

JSType MaskContentChanges::jsType() {
  return JSType::named("MaskContentChanges", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "MaskContentChanges",
        std::nullopt,
        {
            FieldDescriptor{"matchesStartContent", JSType::boolean(), "No mask's content changed."},
            FieldDescriptor{"contentChanges", JSType::array(geometry::TimeSpan::jsType()),
                            "Every mask's changes, merged where under 200 ms apart, mask after "
                            "mask."},
        }});
  });
}

void encode(platform::json::Encoder& encoder, const TrackedMask& mask) {
  auto c = encoder.container();
  c.encode("startTimeMs", mask.startTimeMs);
  c.encode("endTimeMs", mask.endTimeMs);
  c.encode("bounds", mask.bounds);
}

// Ranges are not checked here. A mask that ends at or before its start decodes normally, and the
// detector then takes no samples for it. If a later field throws, the earlier ones are already
// overwritten.
void decode(const platform::json::Decoder& decoder, TrackedMask& mask) {
  auto c = decoder.container();
  mask.startTimeMs = c.decode<double>("startTimeMs");
  mask.endTimeMs = c.decode<double>("endTimeMs");
  mask.bounds = c.decode<geometry::Rect>("bounds");
}

void encode(platform::json::Encoder& encoder, const MaskContentChanges& changes) {
  auto c = encoder.container();
  c.encode("matchesStartContent", changes.matchesStartContent);
  c.encode("contentChanges", changes.contentChanges);
}

// The flag and the list are read independently, so decoding does not enforce that the flag is true
// exactly when the list is empty.
void decode(const platform::json::Decoder& decoder, MaskContentChanges& changes) {
  auto c = decoder.container();
  changes.matchesStartContent = c.decode<bool>("matchesStartContent");
  changes.contentChanges = c.decode<std::vector<geometry::TimeSpan>>("contentChanges");
}

}  // namespace halvard::mask_tracking
