// Bounds: a rectangle in the recorder's JSON, in whatever unit and space its holder says.
#pragma once

#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace strovel {

struct Bounds {
  static constexpr std::string_view kTypeName = "Bounds";

  // horizontal position of the origin
  double x = 0;
  // vertical position of the origin
  double y = 0;
  // extent along x
  double width = 0;
  // extent along y
  double height = 0;

  friend bool operator==(const Bounds&, const Bounds&) = default;
};

void decode(const platform::json::Decoder& decoder, Bounds& out);
void encode(platform::json::Encoder& encoder, const Bounds& value);

}  // namespace strovel
