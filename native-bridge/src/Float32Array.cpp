#include <native_bridge/Float32Array.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include <native_bridge/Bytes.h>
#include <native_bridge/TaggedValue.h>

namespace native_bridge {

void encode(platform::json::Encoder& encoder, const Float32Array& array) {
  static_assert(std::endian::native == std::endian::little, "the wire wants little-endian floats");
  auto payload = taggedContainer(encoder, "$$tellaric:float32-array");
  auto bytes = payload.nestedUnkeyedContainer();
  bytes.encode(std::string("$$tellaric:bytes"));
  bytes.encode(base64Encode(reinterpret_cast<const std::uint8_t*>(array.values.data()),
                            array.values.size() * sizeof(float)));
}

}  // namespace native_bridge
