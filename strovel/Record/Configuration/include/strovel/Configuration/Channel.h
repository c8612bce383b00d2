// Channel: one channel to record, a tagged union of ten kinds, each with its options record.
//
// JSON: one flat object whose "type" names the kind and whose other keys are the options:
//   {"type": "window", "id": "main-window", "windowId": 4711}
// Two kinds, "microphone" and "legacyMicrophone", share the Microphone options record.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/Display.h>
#include <strovel/Configuration/ExternalDevice.h>
#include <strovel/Configuration/Focus.h>
#include <strovel/Configuration/Input.h>
#include <strovel/Configuration/LegacyDisplay.h>
#include <strovel/Configuration/LogLevel.h>
#include <strovel/Configuration/Microphone.h>
#include <strovel/Configuration/StringEnumeration.h>
#include <strovel/Configuration/SystemAudio.h>
#include <strovel/Configuration/Webcam.h>
#include <strovel/Configuration/Window.h>

namespace strovel::configuration {

class Channel {
 public:
  static constexpr std::string_view kTypeName = "Channel";

  // The kinds, as their "type" strings name them.
  enum class TypeValue {
    input,
    focus,
    webcam,
    legacyMicrophone,
    microphone,
    externalDevice,
    legacyDisplay,
    display,
    window,
    systemAudio,
  };

  using Options = std::variant<Input, Focus, Webcam, Microphone, ExternalDevice, LegacyDisplay,
                               Display, Window, SystemAudio>;

  // A focus channel with no options.
  Channel() = default;

  static Channel input(Input options) { return Channel(TypeValue::input, std::move(options)); }
  static Channel focus(Focus options) { return Channel(TypeValue::focus, std::move(options)); }
  static Channel webcam(Webcam options) { return Channel(TypeValue::webcam, std::move(options)); }
  static Channel legacyMicrophone(Microphone options) {
    return Channel(TypeValue::legacyMicrophone, std::move(options));
  }
  static Channel microphone(Microphone options) {
    return Channel(TypeValue::microphone, std::move(options));
  }
  static Channel externalDevice(ExternalDevice options) {
    return Channel(TypeValue::externalDevice, std::move(options));
  }
  static Channel legacyDisplay(LegacyDisplay options) {
    return Channel(TypeValue::legacyDisplay, std::move(options));
  }
  static Channel display(Display options) {
    return Channel(TypeValue::display, std::move(options));
  }
  static Channel window(Window options) { return Channel(TypeValue::window, std::move(options)); }
  static Channel systemAudio(SystemAudio options) {
    return Channel(TypeValue::systemAudio, std::move(options));
  }

  TypeValue typeValue() const { return type_; }
  const Options& options() const { return options_; }
  // The options when they are of record type T (both microphone kinds hold a Microphone).
  template <class T>
  const T* optionsIf() const {
    return std::get_if<T>(&options_);
  }

  // The two options every kind has.
  const std::optional<std::string>& id() const;
  const std::optional<LogLevel>& logLevel() const;

  friend bool operator==(const Channel&, const Channel&) = default;

 private:
  Channel(TypeValue type, Options options) : type_(type), options_(std::move(options)) {}

  TypeValue type_ = TypeValue::focus;
  Options options_ = Focus{};
};

// "type" missing, null or not a string: the decoder's own failure for "type"; a string that
// names no kind: platform::json::UnknownDiscriminator; then the options' own failures.
void decode(const platform::json::Decoder& decoder, Channel& out);
void encode(platform::json::Encoder& encoder, const Channel& value);

}  // namespace strovel::configuration

template <>
struct strovel::StringEnumeration<strovel::configuration::Channel::TypeValue> {
  using E = strovel::configuration::Channel::TypeValue;
  static constexpr std::string_view kTypeName = "TypeValue";
  static constexpr std::array<std::pair<E, std::string_view>, 10> kCases{{
      {E::input, "input"},
      {E::focus, "focus"},
      {E::webcam, "webcam"},
      {E::legacyMicrophone, "legacyMicrophone"},
      {E::microphone, "microphone"},
      {E::externalDevice, "externalDevice"},
      {E::legacyDisplay, "legacyDisplay"},
      {E::display, "display"},
      {E::window, "window"},
      {E::systemAudio, "systemAudio"},
  }};
};
