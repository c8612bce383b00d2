// Float32Array: a compact list of 32-bit floats, sent as little-endian bytes.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include <platform/json/Encoder.h>

namespace native_bridge {

// Written as ["$$tellaric:float32-array", ["$$tellaric:bytes", "<Base64 of 4 bytes per value>"]].
// Encode only: the application never sends one.
struct Float32Array {
  static constexpr std::string_view kTypeName = "Float32Array";

  Float32Array() = default;
  explicit Float32Array(std::vector<float> v) : values(std::move(v)) {}

  std::vector<float> values;
};

void encode(platform::json::Encoder& encoder, const Float32Array& array);

}  // namespace native_bridge
