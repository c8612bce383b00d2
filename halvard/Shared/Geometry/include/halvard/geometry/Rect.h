// Rect: the one rectangle record that features hand to the application, in the owner's space.
//
// The space is the owner's: global display points for windows, video pixels for a frame, 0...1
// for a normalized area. Values are not validated: negative extents and non-finite numbers are
// kept and passed on as they are. JSON: {"x", "y", "width", "height"}, all four numbers required
// when decoding, other members ignored.
#pragma once

#include <string_view>

#include <halvard/geometry/Rectangle.h>
#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::geometry {

struct Rect {
  static constexpr std::string_view kTypeName = "Rect";

  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  Rect() = default;
  Rect(double x, double y, double width, double height)
      : x(x), y(y), width(width), height(height) {}
  // From a plane rectangle, standardized: origin (10, 20) with size (-4, -6) gives (6, 14, 4, 6).
  explicit Rect(const Rectangle& rectangle);

  // The plane rectangle with origin (x, y) and size (width, height), field for field.
  Rectangle cgRect() const { return Rectangle(x, y, width, height); }

  // Field-wise floating-point equality: NaN never equals, 0 equals -0.
  friend bool operator==(const Rect&, const Rect&) = default;

  // The named type "Rect", a structure of four numbers; its definition is built when asked for.
  static native_bridge::JSType jsType();
};

void encode(platform::json::Encoder& encoder, const Rect& rect);
void decode(const platform::json::Decoder& decoder, Rect& rect);

}  // namespace halvard::geometry
