// Bytes: a byte string on the bridge, sent as ["$$tellaric:bytes", "<standard Base64>"].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace native_bridge {

struct Bytes {
  static constexpr std::string_view kTypeName = "Data";

  std::vector<std::uint8_t> data;

  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// Standard Base64 with padding and without line breaks.
std::string base64Encode(const std::uint8_t* data, std::size_t size);
// Strict: any character outside the alphabet, a line break, misplaced padding or a bad length
// gives false.
bool base64Decode(std::string_view text, std::vector<std::uint8_t>& out);

// Reading fails with "Invalid base64" (data corrupted) for text that does not decode.
void decode(const platform::json::Decoder& decoder, Bytes& out);
void encode(platform::json::Encoder& encoder, const Bytes& bytes);

}  // namespace native_bridge
