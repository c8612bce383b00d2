// ResultEncoder: turns a call's result into the JSON text of the result line's "value".
#pragma once

#include <string>

#include <platform/json/Encoder.h>
#include <platform/json/Writer.h>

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
    platform::json::EncodeOptions options = encodeOptions();
    return platform::json::toJSON(value, options);
  }
  // Exactly "null", for functions without a result.
  std::string encodeVoid() const { return "null"; }

  // The options of the connection's encoder (Connection::makeEncodeOptions).
  platform::json::EncodeOptions encodeOptions() const;

 private:
  Connection* connection_;
};

}  // namespace native_bridge
