// StringEnumeration: the string form of an enumeration that JSON carries as its case names.
//
// An enumeration joins by a specialisation that names its type and lists its cases in order;
// it then converts from and to its strings and decodes and encodes as a JSON string:
//
//   template <>
//   struct StringEnumeration<YAxis> {
//     static constexpr std::string_view kTypeName = "YAxis";
//     static constexpr std::array<std::pair<YAxis, std::string_view>, 2> kCases{{
//         {YAxis::topBasedIncreasingDownwards, "topBasedIncreasingDownwards"}, ...}};
//   };
//
//   rawValue(YAxis::topBasedIncreasingDownwards) == "topBasedIncreasingDownwards"
//   fromRawValue<YAxis>("top") == std::nullopt  // matched exactly, case included
//
// Decoding a string that names no case fails as data corrupted at the value's path
// ("Cannot initialize YAxis from invalid String value top"). The coding hooks live in
// namespace strovel; a namespace nested in it that declares enumerations pulls them in with
// `using strovel::decode; using strovel::encode;` so that argument-dependent lookup finds them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace strovel {

template <class E>
struct StringEnumeration;

template <class E>
concept StringEnum = requires {
  StringEnumeration<E>::kTypeName;
  StringEnumeration<E>::kCases;
};

template <StringEnum E>
constexpr std::string_view rawValue(E value) {
  for (const auto& [c, name] : StringEnumeration<E>::kCases) {
    if (c == value) return name;
  }
  return {};
}

template <StringEnum E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
  for (const auto& [c, name] : StringEnumeration<E>::kCases) {
    if (name == text) return c;
  }
  return std::nullopt;
}

template <StringEnum E>
void decode(const platform::json::Decoder& decoder, E& out) {
  std::string text = decoder.decodeString();
  std::optional<E> value = fromRawValue<E>(text);
  if (!value) {
    throw decoder.dataCorruptedError("Cannot initialize " +
                                     std::string(StringEnumeration<E>::kTypeName) +
                                     " from invalid String value " + text);
  }
  out = *value;
}

template <StringEnum E>
void encode(platform::json::Encoder& encoder, const E& value) {
  encoder.setValue(platform::json::Value(std::string(rawValue(value))));
}

}  // namespace strovel

// Decoding failures name the enumeration by its own name.
template <strovel::StringEnum E>
struct platform::json::TypeName<E> {
  static std::string name() { return std::string(strovel::StringEnumeration<E>::kTypeName); }
};
