// RemoteCallbackReference: the application's id of a JavaScript function and its connection.
#pragma once

#include <memory>
#include <string>

#include <platform/json/Decoder.h>

namespace native_bridge {

class Connection;

// Immutable. Its end (the last JSCallback or JSFunction holding it goes) sends releaseCallback.
class RemoteCallbackReference {
 public:
  RemoteCallbackReference(std::string id, std::string name, std::shared_ptr<Connection> connection)
      : id_(std::move(id)), name_(std::move(name)), connection_(std::move(connection)) {}
  ~RemoteCallbackReference();
  RemoteCallbackReference(const RemoteCallbackReference&) = delete;
  RemoteCallbackReference& operator=(const RemoteCallbackReference&) = delete;

  const std::string& id() const { return id_; }
  // "anonymous" when the value carried no name.
  const std::string& name() const { return name_; }
  Connection& connection() const { return *connection_; }

  // Reads ["$$tellaric:remote-callback", [id, ownerWindowId, name?]] through a connection's
  // decoder.
  static std::shared_ptr<RemoteCallbackReference> decode(const platform::json::Decoder& decoder);

 private:
  std::string id_;
  std::string name_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace native_bridge
