// CropRect: the part of a display to record, in points of that display's own coordinates.
#pragma once

#include <string>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/YAxis.h>

namespace strovel::configuration {

struct CropRect {
  static constexpr std::string_view kTypeName = "CropRect";

  YAxis yAxis = YAxis::topBasedIncreasingDownwards;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // The distance from the display's top edge down to the rectangle's top edge, whichever edge
  // "y" counts from.
  double topFromDisplayTop(double displayHeight) const;

  // One line for logs: "x: 10.0 y: 20.0 width: 300.0 height: 200.0 yAxis: topBased...".
  std::string debugDescription() const;

  friend bool operator==(const CropRect&, const CropRect&) = default;
};

void decode(const platform::json::Decoder& decoder, CropRect& out);
void encode(platform::json::Encoder& encoder, const CropRect& value);

}  // namespace strovel::configuration
