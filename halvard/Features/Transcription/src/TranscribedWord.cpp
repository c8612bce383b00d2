/*
 * Carries the two value types across the bridge: jsType() declares the shape JavaScript sees,
 * encode() writes the JSON object and decode() reads it back. For each type the same key strings
 * appear in all three, and the compiler does not compare them, so a key has to be changed in all
 * three places together.
 */
#include "halvard/transcription/TranscribedWord.h"

namespace halvard::transcription {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

JSType TranscribedWord::jsType() {
  return JSType::named("TranscribedWord", [] {
    return JSTypeDefinition::structure(
        StructureDefinition{"TranscribedWord",
                            std::nullopt,
                            {
                                FieldDescriptor{"word", JSType::string(), std::nullopt},
                                FieldDescriptor{"startMs", JSType::number(), std::nullopt},
                                FieldDescriptor{"endMs", JSType::number(), std::nullopt},
                                FieldDescriptor{"confidence", JSType::number(), "0...1."},
                            }});
  });
}

JSType TranscriptionLocale::jsType() {
  return JSType::named("TranscriptionLocale", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "TranscriptionLocale",
        std::nullopt,
        {
            FieldDescriptor{"identifier", JSType::string(), "As `transcribe` takes it: `en_US`."},
            FieldDescriptor{"name", JSType::string(), std::nullopt},
        }});
  });
}

// Zeros are written like other values: the word go with zero times and confidence still gives an
// object with all four keys.
void encode(platform::json::Encoder& encoder, const TranscribedWord& word) {
  auto c = encoder.container();
  c.encode("word", word.word);
  c.encode("startMs", word.startMs);
  c.encode("endMs", word.endMs);
  c.encode("confidence", word.confidence);
}

// Fields are assigned one by one into the caller's object, so when a later key fails to decode,
// the earlier fields already hold their new values. The confidence is stored as it arrives, with
// no clamping to 0...1.
void decode(const platform::json::Decoder& decoder, TranscribedWord& word) {
  auto c = decoder.container();
  word.word = c.decode<std::string>("word");
  word.startMs = c.decode<double>("startMs");
  word.endMs = c.decode<double>("endMs");
  word.confidence = c.decode<double>("confidence");
}

void encode(platform::json::Encoder& encoder, const TranscriptionLocale& locale) {
  auto c = encoder.container();
  c.encode("identifier", locale.identifier);
  c.encode("name", locale.name);
}

void decode(const platform::json::Decoder& decoder, TranscriptionLocale& locale) {
  auto c = decoder.container();
  locale.identifier = c.decode<std::string>("identifier");
  locale.name = c.decode<std::string>("name");
}

}  // namespace halvard::transcription
