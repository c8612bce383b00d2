/*
 * Decodes a callback sent by the client into a shared reference tied to the decoding connection,
 * and tells that connection to release the callback's id when the reference is destroyed.
 */
#include <native_bridge/RemoteCallbackReference.h>

#include <native_bridge/Connection.h>
#include <native_bridge/DecodingContext.h>
#include <native_bridge/NativeBridgeError.h>
#include <native_bridge/TaggedValue.h>

namespace native_bridge {

// Runs when the last shared owner lets go, so the id must not be used after that.
RemoteCallbackReference::~RemoteCallbackReference() { connection_->releaseCallback(id_); }

std::shared_ptr<RemoteCallbackReference> RemoteCallbackReference::decode(
    const platform::json::Decoder& decoder) {
  Connection* connection = decoder.userInfo().get<Connection>(kConnectionKey);
  if (connection == nullptr) {
    throw NativeBridgeError::unexpectedValue("a bridge value decoded outside of a connection");
  }
  auto payload = taggedContainer(decoder, "$$tellaric:remote-callback");
  auto fields = payload.nestedUnkeyedContainer();
  auto id = fields.decode<std::string>();
  // The fields are read by position, id, owner window id, then name; without this step the name
  // would be read from the wrong element.
  skipOwnerWindowId(fields);
  std::string name = "anonymous";
  try {
    if (auto sent = fields.decodeIfPresent<std::string>()) name = std::move(*sent);
  } catch (const platform::json::Error&) {
    // A name that is not a string reads as anonymous.
  }
  return std::make_shared<RemoteCallbackReference>(std::move(id), std::move(name),
                                                   connection->shared_from_this());
}

}  // namespace native_bridge
