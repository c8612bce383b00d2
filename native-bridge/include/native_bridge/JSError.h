// JSError: an error that the application sent back for an awaited JavaScript function.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include <platform/json/Decoder.h>

namespace native_bridge {

// Decoded from ["$$tellaric:error", [name, message, stack?]]. what() is "<name>: <message>".
class JSError : public std::exception {
 public:
  static constexpr std::string_view kTypeName = "JSError";

  JSError() = default;
  JSError(std::string name, std::string message, std::optional<std::string> stack);

  const std::string& name() const { return name_; }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& stack() const { return stack_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string name_;
  std::string message_;
  std::optional<std::string> stack_;
  std::string description_;
};

// Reads the tagged error value; stack may be absent or null.
void decode(const platform::json::Decoder& decoder, JSError& out);

}  // namespace native_bridge
