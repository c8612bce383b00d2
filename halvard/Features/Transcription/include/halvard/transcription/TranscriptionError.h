// TranscriptionError: the transcription group's error: a locale the recognizer does not
// transcribe, or a system too old for the recognizer.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::transcription {

class TranscriptionError : public native_bridge::JSConvertibleError {
 public:
  enum class Kind { unsupportedLocale = 1, unsupported };

  static TranscriptionError unsupportedLocale(std::string identifier) {
    return TranscriptionError(Kind::unsupportedLocale,
                              "The speech recognizer does not transcribe " + identifier);
  }
  static TranscriptionError unsupported() {
    return TranscriptionError(Kind::unsupported, "Speech transcription needs macOS 26 or later");
  }

  Kind kind() const noexcept { return kind_; }
  std::string name() const override { return "TranscriptionError"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  TranscriptionError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace halvard::transcription
