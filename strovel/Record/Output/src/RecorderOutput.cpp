/*
 * Stores one of several recorder kinds in a variant and maps it to a flat JSON object, in which
 * "type" sits beside the payload's own keys. Decoding reads the type first, then lets
 * decodePayload build the matching alternative; encoding visits the payload and adds its type.
 */
#include <strovel/Output/RecorderOutput.h>

#include <platform/json/TypeDiscriminated.h>
#include <strovel/Configuration/BuildVariant.h>

namespace strovel::metadata {

namespace json = platform::json;

namespace {

// Tries the alternatives from index 0 up until one equals the enumerator's value: value 2 fails at
// 0 and 1, then builds alternative 2. TypeValue must therefore keep the order of Payload's
// alternatives.
template <std::size_t I = 0>
RecorderOutput::Payload decodePayload(RecorderOutput::TypeValue type,
                                      const json::Decoder& decoder) {
  if constexpr (I < std::variant_size_v<RecorderOutput::Payload>) {
    if (static_cast<std::size_t>(type) == I) {
      using T = std::variant_alternative_t<I, RecorderOutput::Payload>;
      return RecorderOutput::Payload(std::in_place_index<I>,
                                     json::decodeSingleValueContainer<T>(decoder));
    }
    return decodePayload<I + 1>(type, decoder);
  } else {
    throw decoder.dataCorruptedError("Unhandled recorder kind");
  }
}

}  // namespace

const std::string& RecorderOutput::id() const {
  return std::visit([](const auto& payload) -> const std::string& { return payload.id; }, payload_);
}

void decode(const json::Decoder& decoder, RecorderOutput& out) {
  RecorderOutput::TypeValue type = json::decodeType<RecorderOutput::TypeValue>(decoder);
  if (type == RecorderOutput::TypeValue::focus && isOlderBuild()) {
    // The older build has no focus recorder.
    json::Decoder typeDecoder = decoder.container().superDecoder("type");
    throw json::UnknownDiscriminator(
        typeDecoder.dataCorruptedError(
            "Cannot initialize TypeValue from invalid String value focus"),
        "type", "focus");
  }
  // The payload is decoded in full before this assignment, so a failure leaves out unchanged.
  std::visit([&](auto&& payload) { out = RecorderOutput(std::move(payload)); },
             decodePayload(type, decoder));
}

void encode(json::Encoder& encoder, const RecorderOutput& value) {
  std::visit([&](const auto& payload) { json::encodeValue(encoder, payload, value.typeValue()); },
             value.payload());
}

}  // namespace strovel::metadata
