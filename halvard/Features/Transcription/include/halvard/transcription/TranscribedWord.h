// TranscribedWord and TranscriptionLocale: one recognised word with its times and confidence,
// and one language the recognizer transcribes.
#pragma once

#include <string>

#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::transcription {

struct TranscribedWord {
  std::string word;
  double startMs = 0;
  double endMs = 0;
  double confidence = 0;  // 0...1

  friend bool operator==(const TranscribedWord&, const TranscribedWord&) = default;
  static native_bridge::JSType jsType();
};

struct TranscriptionLocale {
  std::string identifier;  // as transcribe takes it: "en_US"
  std::string name;

  friend bool operator==(const TranscriptionLocale&, const TranscriptionLocale&) = default;
  static native_bridge::JSType jsType();
};

void encode(platform::json::Encoder& encoder, const TranscribedWord& word);
void decode(const platform::json::Decoder& decoder, TranscribedWord& word);
void encode(platform::json::Encoder& encoder, const TranscriptionLocale& locale);
void decode(const platform::json::Decoder& decoder, TranscriptionLocale& locale);

}  // namespace halvard::transcription
