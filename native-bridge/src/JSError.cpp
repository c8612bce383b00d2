/*
 * Holds an error's name, message and optional stack, and reads one from the tagged form that
 * Connection::encodeError writes.
 */
#include <native_bridge/JSError.h>

#include <native_bridge/TaggedValue.h>

namespace native_bridge {

JSError::JSError(std::string name, std::string message, std::optional<std::string> stack)
    : name_(std::move(name)),
      message_(std::move(message)),
      stack_(std::move(stack)),
      description_(name_ + ": " + message_) {}

void decode(const platform::json::Decoder& decoder, JSError& out) {
  auto payload = taggedContainer(decoder, "$$tellaric:error");
  auto fields = payload.nestedUnkeyedContainer();
  // Fields are told apart by position alone, so the order of these reads matters.
  auto name = fields.decode<std::string>();
  auto message = fields.decode<std::string>();
  auto stack = fields.decodeIfPresent<std::string>();
  // Assigned last: if a read throws, `out` keeps its old value.
  out = JSError(std::move(name), std::move(message), std::move(stack));
}

}  // namespace native_bridge
