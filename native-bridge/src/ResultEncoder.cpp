/*
 * Forwards to Connection, so that results take their options from the encoder's connection and are
 * written by Connection's own writeValue.
 */
#include <native_bridge/ResultEncoder.h>

#include <native_bridge/Connection.h>

namespace native_bridge {

const platform::json::EncodeOptions& ResultEncoder::encodeOptions() const {
  return connection_->encodeOptions();
}

}  // namespace native_bridge

namespace native_bridge {

std::string ResultEncoder::writeValue(const platform::json::Value& value,
                                      const platform::json::EncodeOptions& options) {
  return Connection::writeValue(value, options);
}

}  // namespace native_bridge
