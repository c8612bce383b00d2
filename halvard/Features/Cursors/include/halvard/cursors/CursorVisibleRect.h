// CursorVisibleRect: the visible box of a cursor image, in pixels and as fractions of its size.
#pragma once

#include <string_view>

#include <halvard/geometry/Rect.h>
#include <native_bridge/JSType.h>
#include <platform/json/Encoder.h>

namespace halvard::cursors {

struct CursorVisibleRect {
  static constexpr std::string_view kTypeName = "CursorVisibleRect";
  geometry::Rect rect;    // whole pixels, top-left origin
  geometry::Rect rect01;  // the same box divided by the image's width and height

  friend bool operator==(const CursorVisibleRect&, const CursorVisibleRect&) = default;
  static native_bridge::JSType jsType();
};

// {"rect", "rect01"}.
void encode(platform::json::Encoder& encoder, const CursorVisibleRect& visible);

}  // namespace halvard::cursors
