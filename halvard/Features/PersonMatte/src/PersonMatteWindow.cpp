/*
 * Gives the window its JavaScript type and its JSON form. jsType spells out four number fields,
 * while encode and decode go through geometry::Rect and name no keys here, so the declared names
 * have to match the ones Rect reads and writes.
 */
#include <halvard/geometry/Rect.h>
#include <halvard/person_matte/PersonMatteWindow.h>

namespace halvard::person_matte {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

JSType PersonMatteWindow::jsType() {
  return JSType::named("PersonMatteWindow", [] {
    return JSTypeDefinition::structure(
        StructureDefinition{"PersonMatteWindow",
                            "A rectangle in uv (0…1 of the frame).",
                            {
                                FieldDescriptor{"x", JSType::number(), std::nullopt},
                                FieldDescriptor{"y", JSType::number(), std::nullopt},
                                FieldDescriptor{"width", JSType::number(), std::nullopt},
                                FieldDescriptor{"height", JSType::number(), std::nullopt},
                            }});
  });
}

// The JSON form is the shared rectangle record's.
void encode(platform::json::Encoder& encoder, const PersonMatteWindow& window) {
  encoder.encode(geometry::Rect(window.x, window.y, window.width, window.height));
}

void decode(const platform::json::Decoder& decoder, PersonMatteWindow& window) {
  // The whole rectangle is decoded before window is touched, so a decode that throws leaves the
  // old value in place.
  const auto rect = decoder.decode<geometry::Rect>();
  window = PersonMatteWindow(rect.x, rect.y, rect.width, rect.height);
}

}  // namespace halvard::person_matte
