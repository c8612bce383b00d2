// SpeechLocales: the fixed table of the locales the recognizer transcribes and the packaged
// model each one uses.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::speech {

struct SpeechLocale {
  std::string identifier;         // "en_US"
  std::string name;               // as the locale names its own language
  std::string modelName;          // the model folder's name: "en-us"
  std::string packagedModelPath;  // where the distribution installs it
};

// In table order.
const std::vector<SpeechLocale>& speechLocales();
// The table's entry for exactly `identifier`; an identifier is only ever looked up here, never
// made into a path.
std::optional<SpeechLocale> speechLocale(const std::string& identifier);

}  // namespace platform::speech
