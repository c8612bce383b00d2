/*
 * Gives CursorVisibleRect its two JavaScript sides: the published structure type and the JSON
 * object that carries a value.
 */
#include "halvard/cursors/CursorVisibleRect.h"

namespace halvard::cursors {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

JSType CursorVisibleRect::jsType() {
  return JSType::named("CursorVisibleRect", [] {
    return JSTypeDefinition::structure(
        StructureDefinition{"CursorVisibleRect",
                            std::nullopt,
                            {
                                FieldDescriptor{"rect", geometry::Rect::jsType(),
                                                "In the image's pixels, top-left origin."},
                                FieldDescriptor{"rect01", geometry::Rect::jsType(),
                                                "The same box as fractions of the image's size."},
                            }});
  });
}

void encode(platform::json::Encoder& encoder, const CursorVisibleRect& visible) {
  auto c = encoder.container();
  // These keys must stay equal to the field names in jsType(); renaming one side alone would make
  // the answer differ from its published type.
  c.encode("rect", visible.rect);
  c.encode("rect01", visible.rect01);
}

}  // namespace halvard::cursors
