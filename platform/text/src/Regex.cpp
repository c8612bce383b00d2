/*
 * Compiles a pattern once with ICU and runs it over Text, giving matches in characters rather than
 * UTF-16 units. The constructor either fills compiled_ or throws, and matches and search each make
 * their own matcher from it. An ICU error while matching does not throw: matches returns what it
 * has gathered so far and search returns false. literalPattern prepares plain text for use as a
 * pattern.
 */
#include <platform/text/Regex.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdio>

namespace platform::text {

struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern, bool caseInsensitive) : pattern_(pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), int32_t(pattern.size())));
  auto compiled = std::make_shared<Compiled>();
  compiled->pattern.reset(icu::RegexPattern::compile(
      source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  if (U_FAILURE(status) || !compiled->pattern) {
    throw TextError("Invalid regular expression at offset " + std::to_string(parseError.offset) +
                    ": " + u_errorName(status));
  }
  compiled_ = std::move(compiled);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::vector<CharacterRange> Regex::matches(const Text& text) const {
  std::vector<CharacterRange> result;
  // Borrows the UTF-16 buffer of text without copying it; false says that no terminating null is
  // promised. The matcher in turn refers to subject, so subject has to outlive it.
  const icu::UnicodeString subject(false, reinterpret_cast<const UChar*>(text.utf16().data()),
                                   int32_t(text.utf16().size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
  if (U_FAILURE(status)) return result;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t begin = matcher->start(status);
    const int32_t end = matcher->end(status);
    if (U_FAILURE(status)) break;
    // Empty matches are kept as empty ranges: x* over "ab" gives {0, 0}, {1, 1} and {2, 2}.
    if (auto range = text.rangeOfUtf16(size_t(begin), size_t(end))) result.push_back(*range);
  }
  return result;
}

bool Regex::search(const Text& text) const {
  const icu::UnicodeString subject(false, reinterpret_cast<const UChar*>(text.utf16().data()),
                                   int32_t(text.utf16().size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
  return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

std::string literalPattern(std::string_view utf8) {
  const icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
  std::string out;
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    i += U16_LENGTH(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += char(c);
    } else {
      char escaped[16];
      // Code points in hex cannot act as syntax: "(" becomes \x{28} and "é" becomes \x{E9}.
      std::snprintf(escaped, sizeof escaped, "\\x{%X}", unsigned(c));
      out += escaped;
    }
  }
  return out;
}

}  // namespace platform::text
