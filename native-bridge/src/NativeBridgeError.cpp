/*
 * Builds the bridge's errors: a named factory pairs a kind with its payload, and the constructor
 * derives the message text from the two.
 */
#include <native_bridge/NativeBridgeError.h>

#include <native_bridge/EchoedText.h>

namespace native_bridge {
namespace {
// The names come from the client: the message quotes them cut short.
std::string messageOf(NativeBridgeError::Kind kind, const std::string& payload) {
  switch (kind) {
    case NativeBridgeError::Kind::kUnknownMethod:
      return "No exposed function is called " + echoedText(payload) +
             "; is the binary older than the schema?";
    case NativeBridgeError::Kind::kNotAnEffect:
      return echoedText(payload) + " is not an @Effect";
    case NativeBridgeError::Kind::kNotAMethod:
      return echoedText(payload) + " is an @Effect; start it as one";
    case NativeBridgeError::Kind::kUnexpectedValue:
      // Unlike the names in the cases above, this payload goes into the message whole.
      return "Unexpected value: " + payload;
    case NativeBridgeError::Kind::kConnectionClosed:
      return "The TypeScript client of this connection is gone";
  }
  // Reached only by a value outside the listed kinds. The switch has no default label, so a
  // compiler can warn when a new kind lacks its case.
  return "Unknown bridge error";
}
}  // namespace

// The message is made from payload_, because the parameter has been moved from by then. This needs
// payload_ and kind_ declared before message_ in the class: members are initialised in declaration
// order.
NativeBridgeError::NativeBridgeError(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), message_(messageOf(kind_, payload_)) {}

NativeBridgeError NativeBridgeError::unknownMethod(std::string name) {
  return NativeBridgeError(Kind::kUnknownMethod, std::move(name));
}
NativeBridgeError NativeBridgeError::notAnEffect(std::string name) {
  return NativeBridgeError(Kind::kNotAnEffect, std::move(name));
}
NativeBridgeError NativeBridgeError::notAMethod(std::string name) {
  return NativeBridgeError(Kind::kNotAMethod, std::move(name));
}
NativeBridgeError NativeBridgeError::unexpectedValue(std::string what) {
  return NativeBridgeError(Kind::kUnexpectedValue, std::move(what));
}
// The message of this kind is fixed text and takes nothing from the payload.
NativeBridgeError NativeBridgeError::connectionClosed() {
  return NativeBridgeError(Kind::kConnectionClosed, "");
}

}  // namespace native_bridge
