/*
 * Folds pattern and name through the same function, then compares the two code point strings with
 * a greedy matcher that backtracks only to the latest star.
 */
#include <platform/text/NamePattern.h>
#include <platform/text/Text.h>

#include <unicode/unistr.h>

#include <vector>

namespace platform::text {

namespace {

std::u32string foldedCodePoints(std::string_view utf8) {
  const std::string folded = fold(utf8, {.caseInsensitive = true, .diacriticInsensitive = true});
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(folded);
  std::u32string out;
  // Steps by code point, so a surrogate pair becomes one element and `?` consumes it whole.
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
    out += char32_t(text.char32At(i));
  return out;
}

// Wildcard matching with one remembered star: linear in practice, never exponential.
bool wildcardMatch(const std::u32string& pattern, const std::u32string& name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::u32string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      resume = n;
    } else if (star != std::u32string::npos) {
      // The star takes one more character and the rest is retried: `a*bc` on `abbc` fails at the
      // second b, then resumes there with n = 2 and matches.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  // Pattern left over fails: `a?` does not match `a`.
  return p == pattern.size();
}

}  // namespace

NamePattern::NamePattern(std::string_view pattern) : pattern_(foldedCodePoints(pattern)) {}

bool NamePattern::matches(std::string_view name) const {
  return wildcardMatch(pattern_, foldedCodePoints(name));
}

}  // namespace platform::text
