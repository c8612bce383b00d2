// The detectors of sensitive text (custom phrases, a table of expressions with validators, and
// the data detector), the recognition-tolerant comparison key and its bounded edit distance.
#pragma once

#include <platform/text/Regex.h>
#include <platform/text/Text.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvard::sensitive_data {

struct PatternRule {
  std::string kind;
  int64_t priority = 0;
  std::shared_ptr<const platform::text::Regex> regex;
  std::function<bool(const std::string&)> isValid;  // empty: every match counts
};

struct PatternMatch {
  std::string kind;
  int64_t priority = 0;
  platform::text::CharacterRange range;
};

// The 13 built-in rules, in order.
const std::vector<PatternRule>& patternRules();

// Matches in the text, overlaps resolved by priority and then length (not in text order).
// Ranges are character ranges of `text`.
std::vector<PatternMatch> findSensitiveRanges(const platform::text::Text& text);

bool isLuhnValid(const std::vector<int64_t>& digits);
bool isLikelyCardNumber(const std::string& match);
bool isLikelySecretToken(const std::string& match);

// Case, diacritics and width folded, letters confused with digits made one (o→0, l i |→1, s→5,
// b→8), everything but letters and numbers dropped.
std::string foldedKey(std::string_view text);

// The user-perceived characters of a string.
std::vector<std::string> characters(std::string_view text);

// Levenshtein distance, cut short (answering more than limit) once it must exceed limit.
int64_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b,
                     int64_t limit);

}  // namespace halvard::sensitive_data
