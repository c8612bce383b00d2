#include <Tarnwell/TWError.h>

namespace tarnwell {

TWError TWError::withGroup(std::string_view group, std::string message) {
  std::string errorGroup = std::string(group) + ": " + message;
  return TWError(std::move(errorGroup), std::move(message));
}

void encode(platform::json::Encoder& encoder, const TWError& value) {
  auto c = encoder.container();
  c.encode("errorGroup", value.errorGroup());
  c.encode("debugDescription", value.debugDescription());
  c.encodeIfPresent("userMessage", value.userMessage());
}

void decode(const platform::json::Decoder& decoder, TWError& out) {
  auto c = decoder.container();
  auto group = c.decode<std::string>("errorGroup");
  auto description = c.decode<std::string>("debugDescription");
  auto userMessage = c.decodeIfPresent<std::string>("userMessage");
  out = TWError(std::move(group), std::move(description), std::move(userMessage));
}

}  // namespace tarnwell
