// Coding of tagged unions as one flat JSON object: the payload's members side by side with a
// member "type" that names the case; and UnknownDiscriminator, the failure for an unknown case.
//
//   enum class Kind { kDisplay, kCamera };          // with decode/encode hooks reading a string
//   void decode(const Decoder& d, Channel& out) {
//     switch (decodeType<Kind>(d)) {                 // reads only "type"
//       case Kind::kDisplay: out = decodeSingleValueContainer<Display>(d); break;
//       ...
//     }
//   }
//   void encode(Encoder& e, const Channel& ch) { encodeValue(e, ch.display, Kind::kDisplay); }
#pragma once

#include <exception>
#include <string>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <platform/json/Error.h>

namespace platform::json {

// A "type" member whose text names no case.
//   debugDescription(): "Unknown ." field " '" value "' decoded", followed by " at path: " and
//   the path text of the underlying failure when that failure is data corrupted.
class UnknownDiscriminator : public std::exception {
 public:
  UnknownDiscriminator(Error underlyingError, std::string field, std::string value);

  // The failure met when the member was decoded as the discriminator type.
  const Error& underlyingError() const { return underlyingError_; }
  // The discriminating member's name: "type".
  const std::string& field() const { return field_; }
  // The text found in that member.
  const std::string& value() const { return value_; }

  std::string debugDescription() const { return what_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  Error underlyingError_;
  std::string field_;
  std::string value_;
  std::string what_;
};

// The discriminator read from the member "type" of the current object. When T refuses it, the
// member is read again as a string: a failure there is thrown (key not found, value not found,
// type mismatch), otherwise UnknownDiscriminator with the first failure. A value that is not an
// object fails with the type mismatch of Decoder::container().
template <class T>
T decodeType(const Decoder& decoder) {
  KeyedDecodingContainer members = decoder.container();
  try {
    return members.decode<T>("type");
  } catch (const Error& first) {
    std::string text = members.decode<std::string>("type");
    throw UnknownDiscriminator(first, "type", std::move(text));
  }
}

// The payload decoded from the current value itself, the object that also holds "type".
template <class T>
T decodeSingleValueContainer(const Decoder& decoder) {
  return decoder.singleValueContainer().decode<T>();
}

// Writes the payload's members into the current object, then the member "type".
template <class T, class Type>
void encodeValue(Encoder& encoder, const T& value, const Type& type) {
  encoder.singleValueContainer().encode(value);
  encoder.container().encode("type", type);
}

}  // namespace platform::json
