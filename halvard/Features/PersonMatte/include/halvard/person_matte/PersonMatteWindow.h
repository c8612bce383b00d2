// PersonMatteWindow: the window the application asks a sweep to matte, a rectangle in uv
// (0...1 of the frame), taken as it is; and its JSON form.
#pragma once

#include <string_view>

#include <halvard/person_matte/MatteWindow.h>
#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::person_matte {

struct PersonMatteWindow {
  static constexpr std::string_view kTypeName = "PersonMatteWindow";
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  PersonMatteWindow() = default;
  PersonMatteWindow(double x, double y, double width, double height)
      : x(x), y(y), width(width), height(height) {}
  explicit PersonMatteWindow(const MatteWindow& rect)
      : x(rect.x), y(rect.y), width(rect.width), height(rect.height) {}
  // The rectangle, unclamped.
  MatteWindow rect() const { return {x, y, width, height}; }
  static native_bridge::JSType jsType();
};

void encode(platform::json::Encoder& encoder, const PersonMatteWindow& window);
void decode(const platform::json::Decoder& decoder, PersonMatteWindow& window);

}  // namespace halvard::person_matte
