// RecorderOutput: one recorder's entry in "metadata.json", a tagged union over the kinds of
// recorder, each with its own payload record.
//
// JSON: one flat object, the payload's keys beside "type":
//   {"type": "window", "id": "w", "configuration": {...}, "sessions": [...]}
// Both microphone recorders give a "microphone" entry; there is no "legacyMicrophone" entry.
#pragma once

#include <array>
#include <string_view>
#include <utility>
#include <variant>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/StringEnumeration.h>
#include <strovel/Output/Cursor.h>
#include <strovel/Output/Display.h>
#include <strovel/Output/ExternalDevice.h>
#include <strovel/Output/Focus.h>
#include <strovel/Output/Input.h>
#include <strovel/Output/LegacyDisplay.h>
#include <strovel/Output/Microphone.h>
#include <strovel/Output/SystemAudio.h>
#include <strovel/Output/Webcam.h>
#include <strovel/Output/Window.h>

namespace strovel::metadata {

class RecorderOutput {
 public:
  static constexpr std::string_view kTypeName = "RecorderOutput";

  // The kinds, in the order of Payload's alternatives.
  enum class TypeValue {
    cursor,
    input,
    focus,
    webcam,
    microphone,
    externalDevice,
    legacyDisplay,
    display,
    window,
    systemAudio,
  };

  using Payload = std::variant<Cursor, Input, Focus, Webcam, Microphone, ExternalDevice,
                               LegacyDisplay, Display, Window, SystemAudio>;

  // A cursor entry with empty fields.
  RecorderOutput() = default;
  template <class T>
  requires std::is_constructible_v<Payload, T> RecorderOutput(T payload)
      : payload_(std::move(payload)) {}

  TypeValue typeValue() const { return static_cast<TypeValue>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  Payload& payload() { return payload_; }
  template <class T>
  const T* payloadIf() const {
    return std::get_if<T>(&payload_);
  }
  // The recorder's id, whatever the kind.
  const std::string& id() const;

  friend bool operator==(const RecorderOutput&, const RecorderOutput&) = default;

 private:
  Payload payload_;
};

// "type" missing, null or not a string: the decoder's own failure for "type"; a string that
// names no kind: platform::json::UnknownDiscriminator; then the payload's own failures.
void decode(const platform::json::Decoder& decoder, RecorderOutput& out);
void encode(platform::json::Encoder& encoder, const RecorderOutput& value);

}  // namespace strovel::metadata

template <>
struct strovel::StringEnumeration<strovel::metadata::RecorderOutput::TypeValue> {
  using E = strovel::metadata::RecorderOutput::TypeValue;
  static constexpr std::string_view kTypeName = "TypeValue";
  static constexpr std::array<std::pair<E, std::string_view>, 10> kCases{{
      {E::cursor, "cursor"},
      {E::input, "input"},
      {E::focus, "focus"},
      {E::webcam, "webcam"},
      {E::microphone, "microphone"},
      {E::externalDevice, "externalDevice"},
      {E::legacyDisplay, "legacyDisplay"},
      {E::display, "display"},
      {E::window, "window"},
      {E::systemAudio, "systemAudio"},
  }};
};
