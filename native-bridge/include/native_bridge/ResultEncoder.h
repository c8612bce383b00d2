// ResultEncoder: turns a call's result into the JSON text of the result line's "value".
#pragma once

#include <string>
#include <type_traits>

#include <platform/json/Encoder.h>
#include <platform/json/Writer.h>

#include <native_bridge/Float32Array.h>

namespace native_bridge {

class Connection;

// Compact JSON, "/" not escaped, typed values in their tagged forms, the connection in the
// encoder's user info. Cheap to copy; valid while its connection lives (the call's run holds it).
class ResultEncoder {
 public:
  explicit ResultEncoder(Connection& connection) : connection_(&connection) {}

  Connection& connection() const { return *connection_; }

  // Throws platform::json::Error when a value refuses to encode (a non-finite double).
  template <class T>
  std::string encode(const T& value) const {
    // Bulk results skip the value tree: their text is written straight from the floats.
    if constexpr (std::is_same_v<T, Float32Array>) return encodeFloat32Array(value);
    const platform::json::EncodeOptions& options = encodeOptions();
    return writeValue(platform::json::toValue(value, options), options);
  }
  // Exactly "null", for functions without a result.
  std::string encodeVoid() const { return "null"; }

  // The options of the connection's encoder, made once with the connection
  // (Connection::encodeOptions).
  const platform::json::EncodeOptions& encodeOptions() const;

 private:
  static std::string encodeFloat32Array(const Float32Array& array);
  static std::string writeValue(const platform::json::Value& value,
                                const platform::json::EncodeOptions& options);

  Connection* connection_;
};

}  // namespace native_bridge
