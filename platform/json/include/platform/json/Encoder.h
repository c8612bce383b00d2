// Encoder: builds a Value from typed values, the mirror of Decoder.
//
// An Encoder stands at one place in the value being built. Open it as a keyed container (the
// place becomes an object; an object already there keeps its members), as an unkeyed container
// (an array), or store a single value there:
//
//   // The one way a type plugs in: a free function found by argument-dependent lookup.
//   void encode(platform::json::Encoder& encoder, const Channel& ch) {
//     auto c = encoder.container();
//     c.encode("type", ch.type);
//     c.encodeIfPresent("id", ch.id);   // left out when empty; encode() would write null
//     auto sizes = c.nestedUnkeyedContainer("sizes");
//     for (int s : ch.sizes) sizes.encode(s);
//   }
//   std::string text = toJSON(ch);                                // {"type":"display",...}
//   std::string pretty = toJSON(ch, {.output = {.prettyPrinted = true}});
//
// Built in as for Decoder: bool, integers (signed as kInt, unsigned as kUint), float (stored as
// the double of its shortest text, so 0.1f is written 0.1), double, strings, std::optional
// (null when empty), std::vector, std::map<std::string, T> and Value. Members keep the order in
// which they were first encoded; encoding a key again replaces its value in place.
// Non-finite doubles are checked by the writer (toJSON), which names their path.
//
// An Encoder and its containers refer to the root Value and the EncodeOptions they were made
// with: both must outlive them. Containers stay valid while siblings are added.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <platform/json/CodingKey.h>
#include <platform/json/Error.h>
#include <platform/json/TypeName.h>
#include <platform/json/UserInfo.h>
#include <platform/json/Value.h>
#include <platform/json/Writer.h>

namespace platform::json {

struct EncodeOptions {
  // How toJSON writes the text.
  WriteOptions output = {};
  // Handed unchanged to every encoder of the run.
  UserInfo userInfo = {};
};

class KeyedEncodingContainer;
class UnkeyedEncodingContainer;

class Encoder {
 public:
  // Encodes into `root` (replacing what is there) with default options.
  explicit Encoder(Value& root);
  Encoder(Value& root, const EncodeOptions& options, CodingPath codingPath = {});

  const CodingPath& codingPath() const { return codingPath_; }
  const EncodeOptions& options() const { return *options_; }
  const UserInfo& userInfo() const { return options_->userInfo; }

  // Makes the current value an object, keeping the members of an object already there.
  // Invalid value when a scalar or an array was already encoded here.
  KeyedEncodingContainer container();
  // Makes the current value an array, keeping the elements of an array already there.
  UnkeyedEncodingContainer unkeyedContainer();
  Encoder& singleValueContainer() { return *this; }

  template <class T>
  void encode(const T& value);
  void encodeNil() { setValue(Value()); }
  // Replaces the current value.
  void setValue(Value value);

 private:
  friend class KeyedEncodingContainer;
  friend class UnkeyedEncodingContainer;
  Encoder(Value* root, std::vector<std::size_t> steps, CodingPath codingPath,
          const EncodeOptions* options)
      : root_(root),
        steps_(std::move(steps)),
        codingPath_(std::move(codingPath)),
        options_(options) {}
  // The current value, found again from the root on every use so that containers survive
  // their parents growing.
  Value& resolve() const;

  Value* root_;
  std::vector<std::size_t> steps_;
  CodingPath codingPath_;
  const EncodeOptions* options_;
};

// An object being encoded.
class KeyedEncodingContainer {
 public:
  const CodingPath& codingPath() const { return owner_.codingPath(); }

  template <class T>
  void encode(std::string_view key, const T& value) {
    superEncoder(key).encode(value);
  }
  // Leaves the member out when `value` is empty.
  template <class T>
  void encodeIfPresent(std::string_view key, const std::optional<T>& value) {
    if (value) encode(key, *value);
  }
  void encodeNil(std::string_view key) { superEncoder(key).encodeNil(); }

  KeyedEncodingContainer nestedContainer(std::string_view key);
  UnkeyedEncodingContainer nestedUnkeyedContainer(std::string_view key);
  // An encoder for the member `key` (set to null until something is encoded).
  Encoder superEncoder(std::string_view key);

 private:
  friend class Encoder;
  explicit KeyedEncodingContainer(Encoder owner) : owner_(std::move(owner)) {}
  Encoder owner_;
};

// An array being encoded, element after element.
class UnkeyedEncodingContainer {
 public:
  const CodingPath& codingPath() const { return owner_.codingPath(); }
  std::size_t count() const;

  template <class T>
  void encode(const T& value) {
    superEncoder().encode(value);
  }
  void encodeNil() { superEncoder().encodeNil(); }

  KeyedEncodingContainer nestedContainer();
  UnkeyedEncodingContainer nestedUnkeyedContainer();
  // An encoder for a new element at the end (null until something is encoded).
  Encoder superEncoder();

 private:
  friend class Encoder;
  explicit UnkeyedEncodingContainer(Encoder owner) : owner_(std::move(owner)) {}
  Encoder owner_;
};

namespace detail {
// The double whose shortest text equals the shortest text of `value`.
double floatAsDouble(float value);

namespace hooks {
// Blocks ordinary lookup so that only argument-dependent lookup finds the user's hook.
void encode() = delete;
template <class T>
void callEncode(Encoder& encoder, const T& value) {
  encode(encoder, value);
}
}  // namespace hooks

template <class T>
void encodeInto(Encoder& encoder, const T& value) {
  if constexpr (std::is_same_v<T, Value>) {
    encoder.setValue(value);
  } else if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> ||
                       std::is_same_v<T, double>) {
    encoder.setValue(Value(value));
  } else if constexpr (std::is_same_v<T, float>) {
    encoder.setValue(Value(floatAsDouble(value)));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    encoder.setValue(Value(std::string(std::string_view(value))));
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      encoder.encode(*value);
    } else {
      encoder.encodeNil();
    }
  } else if constexpr (IsVector<T>::value) {
    UnkeyedEncodingContainer elements = encoder.unkeyedContainer();
    for (const auto& element : value) {
      elements.encode<typename T::value_type>(element);
    }
  } else if constexpr (IsStringMap<T>::value) {
    KeyedEncodingContainer members = encoder.container();
    for (const auto& [key, member] : value) members.encode(key, member);
  } else {
    hooks::callEncode(encoder, value);
  }
}
}  // namespace detail

template <class T>
void Encoder::encode(const T& value) {
  detail::encodeInto(*this, value);
}

// Encodes `value` into a new Value.
template <class T>
Value toValue(const T& value, const EncodeOptions& options = {}) {
  Value root;
  Encoder encoder(root, options);
  encoder.encode(value);
  return root;
}

// Encodes `value` and writes it with options.output. Throws Error.
template <class T>
std::string toJSON(const T& value, const EncodeOptions& options = {}) {
  return write(toValue(value, options), options.output);
}

}  // namespace platform::json
