// NativeBridgeError: the bridge's own errors (unknown function, wrong kind, bad value, closed).
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace native_bridge {

// name() is always "NativeBridgeError"; message() and what() are the same sentence.
class NativeBridgeError : public JSConvertibleError {
 public:
  enum class Kind {
    kUnknownMethod = 1,  // payload: the qualified name asked for
    kNotAnEffect,        // payload: the qualified name
    kNotAMethod,         // payload: the qualified name
    kUnexpectedValue,    // payload: what was wrong
    kConnectionClosed,   // no payload
  };

  static NativeBridgeError unknownMethod(std::string name);
  static NativeBridgeError notAnEffect(std::string name);
  static NativeBridgeError notAMethod(std::string name);
  static NativeBridgeError unexpectedValue(std::string what);
  static NativeBridgeError connectionClosed();

  Kind kind() const { return kind_; }
  const std::string& payload() const { return payload_; }

  std::string name() const override { return "NativeBridgeError"; }
  std::string message() const override { return message_; }
  std::string description() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  NativeBridgeError(Kind kind, std::string payload);

  Kind kind_;
  std::string payload_;
  std::string message_;
};

}  // namespace native_bridge
