/*
 * Writes a float array as a float32-array tag around a bytes tag, whose payload is the floats'
 * memory in base64. One function gives finished text and the other goes through an encoder; both
 * must keep the same shape.
 */
#include <native_bridge/Float32Array.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include <native_bridge/Bytes.h>
#include <native_bridge/ResultEncoder.h>
#include <native_bridge/TaggedValue.h>

namespace native_bridge {

std::string ResultEncoder::encodeFloat32Array(const Float32Array& array) {
  std::string base64 = base64Encode(reinterpret_cast<const std::uint8_t*>(array.values.data()),
                                    array.values.size() * sizeof(float));
  std::string text;
  text.reserve(base64.size() + 48);
  text.append(R"(["$$tellaric:float32-array",["$$tellaric:bytes",")");
  // Base64 has no characters that JSON needs escaped, so the text goes between the quotes
  // directly.
  text.append(base64).append("\"]]");
  return text;
}

void encode(platform::json::Encoder& encoder, const Float32Array& array) {
  // The floats are copied out in host byte order, here and in encodeFloat32Array, so another order
  // must not compile. 1.0f is the bytes 00 00 80 3F, or "AACAPw==".
  static_assert(std::endian::native == std::endian::little, "the wire wants little-endian floats");
  auto payload = taggedContainer(encoder, "$$tellaric:float32-array");
  auto bytes = payload.nestedUnkeyedContainer();
  bytes.encode(std::string("$$tellaric:bytes"));
  bytes.encode(base64Encode(reinterpret_cast<const std::uint8_t*>(array.values.data()),
                            array.values.size() * sizeof(float)));
}

}  // namespace native_bridge
