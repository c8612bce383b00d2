// Tagged values: the ["$$tellaric:<kind>", payload] frame for values plain JSON cannot carry.
//
// Every typed value of the bridge (dates, bytes, errors, float arrays, callbacks, abort signals)
// is read and written through these helpers, and so are the instance types that other modules
// add (surface handles, encoded images): such a type declares
//
//   struct SurfaceHandle {
//     static constexpr std::string_view kClassName = "SurfaceHandle";
//     static constexpr std::string_view kPackage = "NativeBridge";
//     ...
//   };
//   void decode(const platform::json::Decoder& d, SurfaceHandle& out) {
//     auto payload = native_bridge::instanceContainer<SurfaceHandle>(d);  // checks the tag
//     auto fields = payload.nestedContainer();
//     ...  // may throw its own JSConvertibleError
//   }
//   void encode(platform::json::Encoder& e, const SurfaceHandle& h) {
//     auto payload = native_bridge::instanceContainer<SurfaceHandle>(e);
//     auto fields = payload.nestedContainer();
//     ...
//   }
//
// and its type description follows from kClassName (see JSRepresentable.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace native_bridge {

// The prefix of every tag.
inline constexpr std::string_view kTagPrefix = "$$tellaric:";

// Opens the current value as an array, checks that its first element is the string `tag` and
// gives the array positioned at the payload. A value that is not an array, or whose first element
// is not a string, is a type mismatch; another string fails as data corrupted:
// "Expected a <tag> value, got <found>".
platform::json::UnkeyedDecodingContainer taggedContainer(const platform::json::Decoder& decoder,
                                                         std::string_view tag);

// Starts an array at the encoder, writes `tag` and gives the array for the payload.
platform::json::UnkeyedEncodingContainer taggedContainer(platform::json::Encoder& encoder,
                                                         std::string_view tag);

// A type that JavaScript holds as an opaque instance of a class it knows by name.
template <class T>
concept JSClassRepresentable = requires {
  { T::kClassName } -> std::convertible_to<std::string_view>;
};

template <JSClassRepresentable T>
std::string instanceTag() {
  return std::string(kTagPrefix) + std::string(T::kClassName);
}

template <JSClassRepresentable T>
platform::json::UnkeyedDecodingContainer instanceContainer(const platform::json::Decoder& decoder) {
  return taggedContainer(decoder, instanceTag<T>());
}

template <JSClassRepresentable T>
platform::json::UnkeyedEncodingContainer instanceContainer(platform::json::Encoder& encoder) {
  return taggedContainer(encoder, instanceTag<T>());
}

// Consumes the next element if it is null; otherwise reads it as a number and drops it (a type
// mismatch for anything else, also at the end of the array).
void skipOwnerWindowId(platform::json::UnkeyedDecodingContainer& container);

}  // namespace native_bridge
