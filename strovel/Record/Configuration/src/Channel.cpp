#include <strovel/Configuration/Channel.h>

#include <platform/json/TypeDiscriminated.h>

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
  switch (json::decodeType<Channel::TypeValue>(decoder)) {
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
