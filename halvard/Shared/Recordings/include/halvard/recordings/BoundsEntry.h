// BoundsEntry: a rectangle of a recording folder's JSON, {"x", "y", "width", "height"}.
#pragma once

#include <string_view>

#include <halvard/geometry/Rectangle.h>
#include <platform/json/Decoder.h>

namespace halvard::recordings {

struct BoundsEntry {
  static constexpr std::string_view kTypeName = "BoundsEntry";

  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // Field for field, not standardized.
  geometry::Rectangle rectangle() const { return geometry::Rectangle(x, y, width, height); }
};

// All four numbers are required.
void decode(const platform::json::Decoder& decoder, BoundsEntry& out);

}  // namespace halvard::recordings
