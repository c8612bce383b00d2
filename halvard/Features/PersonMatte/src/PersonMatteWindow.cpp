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

void encode(platform::json::Encoder& encoder, const PersonMatteWindow& window) {
  auto c = encoder.container();
  c.encode("x", window.x);
  c.encode("y", window.y);
  c.encode("width", window.width);
  c.encode("height", window.height);
}

void decode(const platform::json::Decoder& decoder, PersonMatteWindow& window) {
  auto c = decoder.container();
  window.x = c.decode<double>("x");
  window.y = c.decode<double>("y");
  window.width = c.decode<double>("width");
  window.height = c.decode<double>("height");
}

}  // namespace halvard::person_matte
