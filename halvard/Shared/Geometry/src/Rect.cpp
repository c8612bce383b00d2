/*
 * Builds a Rect from a plane rectangle, describes it to the native bridge and reads and writes it
 * as JSON. The same four field names appear in jsType(), encode() and decode(), and must be
 * changed together.
 */
#include <halvard/geometry/Rect.h>

namespace halvard::geometry {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

Rect::Rect(const Rectangle& rectangle) {
  const Rectangle standard = rectangle.standardized();
  x = standard.origin.x;
  y = standard.origin.y;
  width = standard.size.width;
  height = standard.size.height;
}

JSType Rect::jsType() {
  return JSType::named("Rect", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "Rect",
        "A rectangle in whatever space its owner says: global display points for windows, video "
        "pixels\nfor a frame, 0...1 for a normalized area. One definition for every feature that "
        "hands\nTypeScript a rectangle.",
        {
            FieldDescriptor{"x", JSType::number(), std::nullopt},
            FieldDescriptor{"y", JSType::number(), std::nullopt},
            FieldDescriptor{"width", JSType::number(), std::nullopt},
            FieldDescriptor{"height", JSType::number(), std::nullopt},
        }});
  });
}

void encode(platform::json::Encoder& encoder, const Rect& rect) {
  // The order of these calls is the order of the keys in the output, which RectTest checks as
  // exact text.
  auto c = encoder.container();
  c.encode("x", rect.x);
  c.encode("y", rect.y);
  c.encode("width", rect.width);
  c.encode("height", rect.height);
}

void decode(const platform::json::Decoder& decoder, Rect& rect) {
  auto c = decoder.container();
  // Fields are assigned one by one, so when a later one throws the earlier ones are already
  // overwritten: with "height" missing, x, y and width have changed.
  rect.x = c.decode<double>("x");
  rect.y = c.decode<double>("y");
  rect.width = c.decode<double>("width");
  rect.height = c.decode<double>("height");
}

}  // namespace halvard::geometry
