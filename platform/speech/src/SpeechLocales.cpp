/*
 * One static table, built on first use, backs both functions; the lookup compares identifiers
 * exactly and returns a copy, so "en-US" finds nothing.
 */
#include "platform/speech/SpeechLocales.h"

namespace platform::speech {

const std::vector<SpeechLocale>& speechLocales() {
  static const std::vector<SpeechLocale> table{
      {"en_US", "English (United States)", "en-us", "/usr/share/pocketsphinx/model/en-us"},
  };
  return table;
}

std::optional<SpeechLocale> speechLocale(const std::string& identifier) {
  for (const auto& locale : speechLocales()) {
    if (locale.identifier == identifier) return locale;
  }
  return std::nullopt;
}

}  // namespace platform::speech
