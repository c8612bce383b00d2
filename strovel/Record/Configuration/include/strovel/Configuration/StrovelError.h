// StrovelError: the recorder's one error type, and the error record the application receives.
//
//   throw StrovelError(StrovelError::ErrorType::internalError, "Can't access disk space info");
//   std::fputs(error.standardErrorLine().c_str(), stderr);  // one compact JSON line
//   StrovelError wrapped = StrovelError::uncaught(std::current_exception());
//
// JSON (encoding only): {"strovel":true,"type":...,"permission":...,"message":...,
// "errorTitle":...,"userMessage":...}; "permission" and "userMessage" are left out when absent.
#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <platform/json/Encoder.h>
#include <strovel/Configuration/StringEnumeration.h>
#include <strovel/Configuration/UserMessage.h>

namespace strovel {

class StrovelError : public std::exception {
 public:
  enum class ErrorType { invalidConfiguration, missingPermission, internalError, uncaughtError };
  enum class Permission { inputMonitoring, cameraAccess, microphoneAccess, screenRecordingAccess };

  // "errorTitle" becomes "<type>: <message>".
  StrovelError(ErrorType type, std::string message,
               std::optional<Permission> permission = std::nullopt,
               std::optional<UserMessage> userMessage = std::nullopt);

  // Describes an error of any other kind: type "uncaughtError", "message" the error's full
  // description, "errorTitle" "NSError domain:<domain> code:<code>" of the error's underlying
  // error when it carries one (a nested exception that is itself a std::exception), else of
  // the error itself. A std::system_error gives its category's name and its code; any other
  // exception the name of its type and the code 1. Never fails.
  static StrovelError uncaught(std::exception_ptr error);

  // An error of type "internalError" with `message` (and the text to show the user, if any).
  static StrovelError internal(std::string message,
                               std::optional<UserMessage> userMessage = std::nullopt) {
    return StrovelError(ErrorType::internalError, std::move(message), std::nullopt,
                        std::move(userMessage));
  }

  // The same record with another "errorTitle" (the title is a stored field; a few errors give
  // one that is not "<type>: <message>").
  StrovelError withErrorTitle(std::string errorTitle) const;

  bool strovel() const { return true; }
  ErrorType type() const { return type_; }
  const std::optional<Permission>& permission() const { return permission_; }
  const std::string& message() const { return message_; }
  const std::string& errorTitle() const { return errorTitle_; }
  const std::optional<std::string>& userMessage() const { return userMessage_; }

  // The record as one line for standard error: compact JSON, "\/" for the solidus, one line
  // feed at the end.
  std::string standardErrorLine() const;
  // The record pretty-printed with sorted keys, as the log shows it.
  std::string prettyJSON() const;

  // Names the record and every field with its value, an absent optional as nil.
  std::string description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const StrovelError& a, const StrovelError& b) {
    return a.type_ == b.type_ && a.permission_ == b.permission_ && a.message_ == b.message_ &&
           a.errorTitle_ == b.errorTitle_ && a.userMessage_ == b.userMessage_;
  }

 private:
  StrovelError(ErrorType type, std::string message, std::string errorTitle);
  void describe();

  ErrorType type_;
  std::optional<Permission> permission_;
  std::string message_;
  std::string errorTitle_;
  std::optional<std::string> userMessage_;
  std::string description_;
};

void encode(platform::json::Encoder& encoder, const StrovelError& value);

template <>
struct StringEnumeration<StrovelError::ErrorType> {
  using E = StrovelError::ErrorType;
  static constexpr std::string_view kTypeName = "ErrorType";
  static constexpr std::array<std::pair<E, std::string_view>, 4> kCases{{
      {E::invalidConfiguration, "invalidConfiguration"},
      {E::missingPermission, "missingPermission"},
      {E::internalError, "internalError"},
      {E::uncaughtError, "uncaughtError"},
  }};
};

template <>
struct StringEnumeration<StrovelError::Permission> {
  using E = StrovelError::Permission;
  static constexpr std::string_view kTypeName = "Permission";
  static constexpr std::array<std::pair<E, std::string_view>, 4> kCases{{
      {E::inputMonitoring, "inputMonitoring"},
      {E::cameraAccess, "cameraAccess"},
      {E::microphoneAccess, "microphoneAccess"},
      {E::screenRecordingAccess, "screenRecordingAccess"},
  }};
};

}  // namespace strovel
