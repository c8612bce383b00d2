#include <native_bridge/ResultEncoder.h>

#include <native_bridge/Connection.h>

namespace native_bridge {

platform::json::EncodeOptions ResultEncoder::encodeOptions() const {
  return connection_->makeEncodeOptions();
}

}  // namespace native_bridge
