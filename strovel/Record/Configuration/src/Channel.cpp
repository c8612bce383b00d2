#include <strovel/Configuration/Channel.h>

#include <platform/json/TypeDiscriminated.h>
#include <strovel/Configuration/BuildVariant.h>

namespace strovel::configuration {

namespace json = platform::json;

const std::optional<std::string>& Channel::id() const {
  return std::visit(
      [](const auto& options) -> const std::optional<std::string>& { return options.id; },
      options_);
}

const std::optional<LogLevel>& Channel::logLevel() const {
  return std::visit(
      [](const auto& options) -> const std::optional<LogLevel>& { return options.logLevel; },
      options_);
}

void decode(const json::Decoder& decoder, Channel& out) {
  Channel::TypeValue type = json::decodeType<Channel::TypeValue>(decoder);
  if (type == Channel::TypeValue::focus && isOlderBuild()) {
    // The older build knows no focus channel: its "type" names no kind there.
    json::KeyedDecodingContainer members = decoder.container();
    json::Decoder typeDecoder = members.superDecoder("type");
    throw json::UnknownDiscriminator(
        typeDecoder.dataCorruptedError(
            "Cannot initialize TypeValue from invalid String value focus"),
        "type", "focus");
  }
  switch (type) {
    case Channel::TypeValue::input:
      out = Channel::input(json::decodeSingleValueContainer<Input>(decoder));
      return;
    case Channel::TypeValue::focus:
      out = Channel::focus(json::decodeSingleValueContainer<Focus>(decoder));
      return;
    case Channel::TypeValue::webcam:
      out = Channel::webcam(json::decodeSingleValueContainer<Webcam>(decoder));
      return;
    case Channel::TypeValue::legacyMicrophone:
      out = Channel::legacyMicrophone(json::decodeSingleValueContainer<Microphone>(decoder));
      return;
    case Channel::TypeValue::microphone:
      out = Channel::microphone(json::decodeSingleValueContainer<Microphone>(decoder));
      return;
    case Channel::TypeValue::externalDevice:
      out = Channel::externalDevice(json::decodeSingleValueContainer<ExternalDevice>(decoder));
      return;
    case Channel::TypeValue::legacyDisplay:
      out = Channel::legacyDisplay(json::decodeSingleValueContainer<LegacyDisplay>(decoder));
      return;
    case Channel::TypeValue::display:
      out = Channel::display(json::decodeSingleValueContainer<Display>(decoder));
      return;
    case Channel::TypeValue::window:
      out = Channel::window(json::decodeSingleValueContainer<Window>(decoder));
      return;
    case Channel::TypeValue::systemAudio:
      out = Channel::systemAudio(json::decodeSingleValueContainer<SystemAudio>(decoder));
      return;
  }
}

void encode(json::Encoder& encoder, const Channel& value) {
  std::visit([&](const auto& options) { json::encodeValue(encoder, options, value.typeValue()); },
             value.options());
}

}  // namespace strovel::configuration
