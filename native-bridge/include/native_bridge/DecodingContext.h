// DecodingContext: what reading one inbound message collects (the abort signals met in it).
#pragma once

#include <memory>
#include <vector>

namespace native_bridge {

namespace detail {
class AbortSignalState;
}

// One per message read; found in the decoder's user info under kDecodingContextKey. The list
// holds the signals strongly until the call that received them is started.
struct DecodingContext {
  std::vector<std::shared_ptr<detail::AbortSignalState>> abortSignals;
};

// User-info keys of the connection's decoders and encoders.
inline constexpr const char* kConnectionKey = "nativeBridge.connection";
inline constexpr const char* kDecodingContextKey = "nativeBridge.decodingContext";

}  // namespace native_bridge
