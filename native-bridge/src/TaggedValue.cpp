#include <native_bridge/TaggedValue.h>

#include <native_bridge/EchoedText.h>

namespace native_bridge {

using platform::json::Decoder;
using platform::json::Encoder;
using platform::json::UnkeyedDecodingContainer;
using platform::json::UnkeyedEncodingContainer;

UnkeyedDecodingContainer taggedContainer(const Decoder& decoder, std::string_view tag) {
  const auto& value = decoder.value();
  if (value.isNull()) throw decoder.valueNotFoundError("Array<Any>");
  if (!value.isArray()) throw decoder.typeMismatchError("Array<Any>");
  UnkeyedDecodingContainer container = decoder.unkeyedContainer();
  if (container.isAtEnd() || !value.asArray()[0].isString()) {
    // The first element's reader reports it: missing or not a string.
    container.decode<std::string>();
  }
  std::string found = container.decode<std::string>();
  if (found != tag) {
    throw decoder.dataCorruptedError("Expected a " + std::string(tag) + " value, got " +
                                     echoedText(found));
  }
  return container;
}

UnkeyedEncodingContainer taggedContainer(Encoder& encoder, std::string_view tag) {
  UnkeyedEncodingContainer container = encoder.unkeyedContainer();
  container.encode(std::string(tag));
  return container;
}

void skipOwnerWindowId(UnkeyedDecodingContainer& container) {
  if (!container.isAtEnd() && container.decodeNil()) return;
  container.decode<double>();
}

}  // namespace native_bridge
