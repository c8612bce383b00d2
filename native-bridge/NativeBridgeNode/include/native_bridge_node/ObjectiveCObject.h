// ObjectiveCObject<T>: an object of this process that a call receives from JavaScript by address.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>

#include <native_bridge/Bytes.h>
#include <native_bridge/TaggedValue.h>
#include <native_bridge_node/LiveObjects.h>

namespace native_bridge_node {

// Wire form: ["$$tellaric:ObjectiveCObject", ["$$tellaric:bytes", "<base64 of 8 bytes>"]], the
// address in the machine's byte order. T is a LiveObject type with a static kRuntimeClassName
// ("NSImage"). The address is looked up in LiveObjects, never read: 7 or 9 bytes, or address 0,
// fail with "The NSImage has no address"; an address that holds no T fails with
// "Not an NSImage" (both data corrupted). Decodable only; `object` is held for as long as the
// value lives.
template <class T>
struct ObjectiveCObject {
  static constexpr std::string_view kClassName = "ObjectiveCObject";
  static constexpr std::string_view kPackage = "NativeBridgeNode";
  static std::vector<std::string> kTypeArguments() { return {std::string(T::kRuntimeClassName)}; }

  std::shared_ptr<T> object;
};

template <class T>
void decode(const platform::json::Decoder& decoder, ObjectiveCObject<T>& out) {
  auto payload = native_bridge::instanceContainer<ObjectiveCObject<T>>(decoder);
  auto bytes = payload.template decode<native_bridge::Bytes>();
  const std::string typeName(T::kRuntimeClassName);
  std::uint64_t address = 0;
  if (bytes.data.size() == sizeof address) std::memcpy(&address, bytes.data.data(), sizeof address);
  if (address == 0) throw decoder.dataCorruptedError("The " + typeName + " has no address");
  out.object = LiveObjects::shared().find<T>(address);
  if (!out.object) throw decoder.dataCorruptedError("Not an " + typeName);
}

}  // namespace native_bridge_node
