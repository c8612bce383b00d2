// Decoder: reads typed values out of a Value, keeping the coding path for its failures.
//
// A Decoder stands at one value. Open it as a keyed container (an object), an unkeyed container
// (an array, read with a cursor) or read it as a single value:
//
//   struct Channel {
//     static constexpr std::string_view kTypeName = "Channel";
//     std::string type;
//     std::optional<std::string> id;
//     std::vector<int> sizes;
//   };
//   // The one way a type plugs in: a free function found by argument-dependent lookup, in the
//   // namespace of the type (T must be default-constructible).
//   void decode(const platform::json::Decoder& decoder, Channel& out) {
//     auto c = decoder.container();                       // fails unless an object
//     out.type = c.decode<std::string>("type");           // key not found when absent
//     out.id = c.decodeIfPresent<std::string>("id");      // absent or null: std::nullopt
//     auto sizes = c.nestedUnkeyedContainer("sizes");
//     while (!sizes.isAtEnd()) out.sizes.push_back(sizes.decode<int>());
//   }
//   Channel ch = fromJSON<Channel>(R"({"type":"display","sizes":[1,2]})");
//
// Rules:
// - Strings, numbers and booleans never turn into one another; null never decodes as a
//   non-optional type (value not found); unknown members are ignored.
// - An integer type takes a number only when it has no fractional part and fits the type;
//   otherwise the failure is data corrupted ("Parsed JSON number <1.5> does not fit in Int.").
// - float and double take any number (a float also needs the number to fit a float); with
//   DecodeOptions::nonFiniteStrings they also take those strings for infinities and NaN.
// - Built in: bool, every integer type, float, double, std::string, std::optional<T> (null reads
//   as empty), std::vector<T>, std::map<std::string, T> and Value (the raw value, copied).
// - decode<std::optional<T>>(key) on a keyed container is decodeIfPresent<T>(key).
// - Failures throw Error; array positions appear in the path as index keys ("[3]").
//
// A Decoder, its containers and the decoders made from them refer to the Value and the
// DecodeOptions they were made with: both must outlive them. They are cheap to copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <platform/json/CodingKey.h>
#include <platform/json/Error.h>
#include <platform/json/NonFiniteStrings.h>
#include <platform/json/Parser.h>
#include <platform/json/TypeName.h>
#include <platform/json/UserInfo.h>
#include <platform/json/Value.h>

namespace platform::json {

struct DecodeOptions {
  // When set, float and double also decode from these strings (default: refused).
  std::optional<NonFiniteStrings> nonFiniteStrings = std::nullopt;
  // Handed unchanged to every decoder of the run.
  UserInfo userInfo = {};
};

class KeyedDecodingContainer;
class UnkeyedDecodingContainer;

class Decoder {
 public:
  // Decodes with default options.
  explicit Decoder(const Value& value);
  Decoder(const Value& value, const DecodeOptions& options, CodingPath codingPath = {});

  const Value& value() const { return *value_; }
  const CodingPath& codingPath() const { return codingPath_; }
  const DecodeOptions& options() const { return *options_; }
  const UserInfo& userInfo() const { return options_->userInfo; }

  // Type mismatch unless the value is an object (value not found when null).
  KeyedDecodingContainer container() const;
  // Type mismatch unless the value is an array (value not found when null).
  UnkeyedDecodingContainer unkeyedContainer() const;
  // The single-value view is the decoder itself.
  const Decoder& singleValueContainer() const { return *this; }

  bool decodeNil() const { return value_->isNull(); }
  template <class T>
  T decode() const;

  // The scalar readers behind decode<T>().
  bool decodeBool() const;
  std::string decodeString() const;
  double decodeDouble() const;
  float decodeFloat() const;
  std::int64_t decodeSigned(std::int64_t min, std::int64_t max, const std::string& name) const;
  std::uint64_t decodeUnsigned(std::uint64_t max, const std::string& name) const;

  // Failures at this decoder's path, for decode hooks:
  //   throw decoder.dataCorruptedError("Cannot initialize Kind from invalid String value foo");
  Error typeMismatchError(const std::string& typeName) const;
  Error valueNotFoundError(const std::string& typeName) const;
  Error dataCorruptedError(std::string description) const;

  // A decoder for `value`, a part of this one's value, one key further down.
  Decoder child(CodingKey key, const Value& value) const;

 private:
  const Value* value_;
  const DecodeOptions* options_;
  CodingPath codingPath_;
};

// An object being decoded, member by member.
class KeyedDecodingContainer {
 public:
  const CodingPath& codingPath() const { return owner_.codingPath(); }
  const Object& object() const { return *object_; }
  std::vector<std::string> allKeys() const;
  bool contains(std::string_view key) const { return object_->contains(key); }

  // True when the member is null; key not found when absent.
  bool decodeNil(std::string_view key) const;
  // Key not found when absent; value not found when null (unless T is an optional).
  template <class T>
  T decode(std::string_view key) const {
    if constexpr (detail::IsOptional<T>::value) {
      return decodeIfPresent<typename T::value_type>(key);
    } else {
      return superDecoder(key).template decode<T>();
    }
  }
  // Absent or null: std::nullopt.
  template <class T>
  std::optional<T> decodeIfPresent(std::string_view key) const {
    const Value* member = object_->find(key);
    if (member == nullptr || member->isNull()) return std::nullopt;
    return owner_.child(CodingKey::named(std::string(key)), *member).template decode<T>();
  }

  KeyedDecodingContainer nestedContainer(std::string_view key) const;
  UnkeyedDecodingContainer nestedUnkeyedContainer(std::string_view key) const;
  // The decoder of the member; key not found when absent.
  Decoder superDecoder(std::string_view key) const;

 private:
  friend class Decoder;
  KeyedDecodingContainer(const Object& object, Decoder owner)
      : object_(&object), owner_(std::move(owner)) {}

  const Object* object_;
  Decoder owner_;
};

// An array being decoded with a cursor. A read that fails leaves the cursor where it was.
class UnkeyedDecodingContainer {
 public:
  const CodingPath& codingPath() const { return owner_.codingPath(); }
  std::size_t count() const { return array_->size(); }
  bool isAtEnd() const { return index_ >= array_->size(); }
  std::size_t currentIndex() const { return index_; }

  // True (and the cursor moves on) when the current element is null; false when it is not.
  // Value not found at the end.
  bool decodeNil();
  // Value not found at the end ("Unkeyed container is at end.").
  template <class T>
  T decode() {
    Decoder element = elementDecoder(typeName<T>());
    T out = element.template decode<T>();
    ++index_;
    return out;
  }
  // At the end or on null: std::nullopt (a null is consumed).
  template <class T>
  std::optional<T> decodeIfPresent() {
    if (isAtEnd()) return std::nullopt;
    if (decodeNil()) return std::nullopt;
    return decode<T>();
  }

  KeyedDecodingContainer nestedContainer();
  UnkeyedDecodingContainer nestedUnkeyedContainer();
  // The decoder of the current element; the cursor moves on.
  Decoder superDecoder();

 private:
  friend class Decoder;
  UnkeyedDecodingContainer(const Array& array, Decoder owner)
      : array_(&array), owner_(std::move(owner)) {}
  Decoder elementDecoder(const std::string& typeName) const;

  const Array* array_;
  Decoder owner_;
  std::size_t index_ = 0;
};

namespace detail {
namespace hooks {
// Blocks ordinary lookup so that only argument-dependent lookup finds the user's hook.
void decode() = delete;
template <class T>
void callDecode(const Decoder& decoder, T& out) {
  decode(decoder, out);
}
}  // namespace hooks

template <class T>
void decodeInto(const Decoder& decoder, T& out) {
  const Value& value = decoder.value();
  if constexpr (IsOptional<T>::value) {
    if (value.isNull()) {
      out.reset();
    } else {
      out = decoder.decode<typename T::value_type>();
    }
  } else if constexpr (std::is_same_v<T, Value>) {
    out = value;
  } else {
    if (value.isNull()) throw decoder.valueNotFoundError(typeName<T>());
    if constexpr (std::is_same_v<T, bool>) {
      out = decoder.decodeBool();
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      out = static_cast<T>(decoder.decodeSigned(std::numeric_limits<T>::min(),
                                                std::numeric_limits<T>::max(), typeName<T>()));
    } else if constexpr (std::is_integral_v<T>) {
      out = static_cast<T>(decoder.decodeUnsigned(std::numeric_limits<T>::max(), typeName<T>()));
    } else if constexpr (std::is_same_v<T, float>) {
      out = decoder.decodeFloat();
    } else if constexpr (std::is_same_v<T, double>) {
      out = decoder.decodeDouble();
    } else if constexpr (std::is_same_v<T, std::string>) {
      out = decoder.decodeString();
    } else if constexpr (IsVector<T>::value) {
      if (!value.isArray()) throw decoder.typeMismatchError(typeName<T>());
      UnkeyedDecodingContainer elements = decoder.unkeyedContainer();
      out.clear();
      out.reserve(elements.count());
      while (!elements.isAtEnd()) out.push_back(elements.decode<typename T::value_type>());
    } else if constexpr (IsStringMap<T>::value) {
      if (!value.isObject()) throw decoder.typeMismatchError(typeName<T>());
      out.clear();
      for (const auto& [key, member] : value.asObject()) {
        out.emplace(key, decoder.child(CodingKey::named(key), member)
                             .template decode<typename T::mapped_type>());
      }
    } else {
      hooks::callDecode(decoder, out);
    }
  }
}
}  // namespace detail

template <class T>
T Decoder::decode() const {
  static_assert(std::is_default_constructible_v<T>, "decoded types must be default-constructible");
  T out{};
  detail::decodeInto(*this, out);
  return out;
}

// Decodes a T from a value. Throws Error.
template <class T>
T fromValue(const Value& value, const DecodeOptions& options = {}) {
  return Decoder(value, options).decode<T>();
}

// Parses `text` and decodes a T from it. Throws Error.
template <class T>
T fromJSON(std::string_view text, const DecodeOptions& options = {}) {
  Value value = parse(text);
  return fromValue<T>(value, options);
}

}  // namespace platform::json
