// JSConvertibleError: the base of every error whose name and message the application sees.
#pragma once

#include <exception>
#include <string>

namespace native_bridge {

// Errors meant for the application derive from this class. The bridge reports them with their
// own name() and message() (see Connection::describe). what() is the message.
class JSConvertibleError : public std::exception {
 public:
  // The error's name as JavaScript sees it ("NativeBridgeError", "SurfaceHandleError", ...).
  virtual std::string name() const = 0;
  // The sentence shown to the user or logged by the application.
  virtual std::string message() const = 0;
};

}  // namespace native_bridge
