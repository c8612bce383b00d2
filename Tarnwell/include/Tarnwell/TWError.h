// TWError: the error value the capture kit's operations throw.
//
//   throw TWError::internalError("Audio engine failed to render offline.");
//   // errorGroup() "internalError: Audio engine failed to render offline."
//
// JSON: {"errorGroup":...,"debugDescription":...,"userMessage":...}, "userMessage" only when
// present.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace tarnwell {

class TWError : public std::exception {
 public:
  static constexpr std::string_view kTypeName = "TWError";

  TWError() = default;
  TWError(std::string errorGroup, std::string debugDescription,
          std::optional<std::string> userMessage = std::nullopt)
      : errorGroup_(std::move(errorGroup)),
        debugDescription_(std::move(debugDescription)),
        userMessage_(std::move(userMessage)) {}

  // "<group>: <message>" as errorGroup, the message as debugDescription, no user message.
  static TWError withGroup(std::string_view group, std::string message);
  static TWError internalError(std::string message) {
    return withGroup("internalError", std::move(message));
  }
  static TWError badOperation(std::string message) {
    return withGroup("badOperation", std::move(message));
  }

  const std::string& errorGroup() const { return errorGroup_; }
  const std::string& debugDescription() const { return debugDescription_; }
  const std::optional<std::string>& userMessage() const { return userMessage_; }

  // The debug description.
  const char* what() const noexcept override { return debugDescription_.c_str(); }

  friend bool operator==(const TWError& a, const TWError& b) {
    return a.errorGroup_ == b.errorGroup_ && a.debugDescription_ == b.debugDescription_ &&
           a.userMessage_ == b.userMessage_;
  }

 private:
  std::string errorGroup_;
  std::string debugDescription_;
  std::optional<std::string> userMessage_;
};

void encode(platform::json::Encoder& encoder, const TWError& value);
void decode(const platform::json::Decoder& decoder, TWError& out);

}  // namespace tarnwell
