// Size: a size in the recorder's JSON, in whatever unit its holder says.
#pragma once

#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace strovel {

struct Size {
  static constexpr std::string_view kTypeName = "Size";

  // extent along x
  double width = 0;
  // extent along y
  double height = 0;

  friend bool operator==(const Size&, const Size&) = default;
};

void decode(const platform::json::Decoder& decoder, Size& out);
void encode(platform::json::Encoder& encoder, const Size& value);

}  // namespace strovel
