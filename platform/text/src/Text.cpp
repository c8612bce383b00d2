/*
 * Splits a string into user-perceived characters and answers questions about them by index. The
 * constructor stores the text in UTF-8 and UTF-16 with two parallel tables of boundaries, where
 * entry i of each is the offset at which character i starts and the last entry is the end of the
 * text. Substrings and position lookups work from those tables, and the character properties look
 * only at the first code point of a character. fold stands apart: it rewrites a string so that
 * variants of width, accent or case compare equal.
 */
#include <platform/text/Text.h>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace platform::text {

namespace {

// One character break iterator per thread, cloned from a prototype made once.
icu::BreakIterator& characterIterator() {
  // A break iterator holds its current text and position, so threads cannot share one. If creation
  // throws, the variable stays uninitialised and the thread's next call tries again.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !made) throw std::runtime_error("ICU character breaks unavailable");
    return made;
  }();
  return *iterator;
}

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

Text::Text(std::string_view utf8) {
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
  utf16_.assign(reinterpret_cast<const char16_t*>(u.getBuffer()), size_t(u.length()));
  // Encoded again from u rather than copied from the input: malformed bytes have become U+FFFD by
  // now, and the byte offsets counted below have to fit the stored string.
  utf8_ = toUtf8(u);
  icu::BreakIterator& it = characterIterator();
  it.setText(u);
  utf16Bounds_.push_back(0);
  for (int32_t b = it.next(); b != icu::BreakIterator::DONE; b = it.next()) {
    utf16Bounds_.push_back(size_t(b));
  }
  // Makes the end of the text a boundary in any case. Empty text keeps the single entry 0.
  if (utf16Bounds_.back() != utf16_.size()) utf16Bounds_.push_back(utf16_.size());
  // UTF-8 offsets of the same boundaries.
  utf8Bounds_.reserve(utf16Bounds_.size());
  size_t bytes = 0;
  size_t unit = 0;
  // One pass serves all boundaries, since bytes and unit carry on from one to the next. For "e"
  // with a combining acute the bound is 2 units, and the bytes are 1 + 2 = 3.
  for (size_t bound : utf16Bounds_) {
    while (unit < bound) {
      char32_t c = utf16_[unit];
      size_t units = 1;
      if (U16_IS_LEAD(c) && unit + 1 < utf16_.size() && U16_IS_TRAIL(utf16_[unit + 1])) {
        c = U16_GET_SUPPLEMENTARY(c, utf16_[unit + 1]);
        units = 2;
      }
      bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      unit += units;
    }
    utf8Bounds_.push_back(bytes);
  }
}

std::string Text::character(size_t i) const { return substring({i, i + 1}); }

std::string Text::substring(CharacterRange range) const {
  // Indexes past the end are clamped to the last boundary, so an oversized range is cut short and
  // a reversed one gives an empty string.
  const size_t b = utf8Bounds_[std::min(range.begin, characterCount())];
  const size_t e = utf8Bounds_[std::min(range.end, characterCount())];
  return e > b ? utf8_.substr(b, e - b) : std::string();
}

std::optional<size_t> Text::positionAtUtf16(size_t offset) const {
  // The binary search relies on the boundaries being in rising order. An offset between two of
  // them finds the next one, which differs from it, and so gives none.
  auto found = std::lower_bound(utf16Bounds_.begin(), utf16Bounds_.end(), offset);
  if (found == utf16Bounds_.end() || *found != offset) return std::nullopt;
  return size_t(found - utf16Bounds_.begin());
}

std::optional<size_t> Text::positionAtUtf8(size_t offset) const {
  auto found = std::lower_bound(utf8Bounds_.begin(), utf8Bounds_.end(), offset);
  if (found == utf8Bounds_.end() || *found != offset) return std::nullopt;
  return size_t(found - utf8Bounds_.begin());
}

std::optional<CharacterRange> Text::rangeOfUtf16(size_t begin, size_t end) const {
  auto b = positionAtUtf16(begin);
  auto e = positionAtUtf16(end);
  // Equal ends are allowed and give an empty range.
  if (!b || !e || *e < *b) return std::nullopt;
  return CharacterRange{*b, *e};
}

char32_t Text::firstCodePoint(size_t i) const {
  // The index has to be below characterCount(): the last boundary is the end of the text, where no
  // character starts.
  const size_t unit = utf16Bounds_[i];
  char32_t c = utf16_[unit];
  if (U16_IS_LEAD(c) && unit + 1 < utf16_.size() && U16_IS_TRAIL(utf16_[unit + 1])) {
    c = U16_GET_SUPPLEMENTARY(c, utf16_[unit + 1]);
  }
  return c;
}

bool Text::isNumber(size_t i) const {
  // Any numeric type counts, not only decimal digits, so CJK numerals and fractions are numbers
  // too.
  return u_getIntPropertyValue(UChar32(firstCodePoint(i)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool Text::isWhitespace(size_t i) const { return u_isUWhiteSpace(UChar32(firstCodePoint(i))); }
bool Text::isUppercase(size_t i) const { return u_isUUppercase(UChar32(firstCodePoint(i))); }
bool Text::isLowercase(size_t i) const { return u_isULowercase(UChar32(firstCodePoint(i))); }
bool Text::isLetterOrNumber(size_t i) const {
  const UChar32 c = UChar32(firstCodePoint(i));
  return u_isalpha(c) || isNumber(i);
}

std::optional<int64_t> Text::wholeNumberValue(size_t i) const {
  const double value = u_getNumericValue(UChar32(firstCodePoint(i)));
  // The round trip through int64_t rejects fractions: "½" is 0.5, which truncates to 0 and no
  // longer equals the value.
  if (value == U_NO_NUMERIC_VALUE || value != double(int64_t(value))) return std::nullopt;
  return int64_t(value);
}

std::string fold(std::string_view utf8, Folding folding) {
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
  UErrorCode status = U_ZERO_ERROR;
  // Width goes first because it can produce marks for the next step to drop: the half-width voiced
  // sound mark U+FF9E becomes the combining U+3099. Both steps share status, so a failure here
  // also skips the diacritic step.
  if (folding.widthInsensitive) {
    // Full-width ASCII forms and the ideographic space become their ordinary forms; half-width
    // forms take their compatibility decomposition.
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString out;
    for (int32_t i = 0; i < s.length();) {
      const UChar32 c = s.char32At(i);
      i += U16_LENGTH(c);
      if (c >= 0xFF01 && c <= 0xFF5E) {
        // Full-width "A" is U+FF21, and 0xFF21 - 0xFEE0 = 0x41.
        out.append(UChar32(c - 0xFEE0));
      } else if (c == 0x3000) {
        out.append(UChar32(0x20));
      } else if (c >= 0xFF61 && c <= 0xFFEE && U_SUCCESS(status)) {
        icu::UnicodeString one(c);
        out.append(nfkc->normalize(one, status));
      } else {
        out.append(c);
      }
    }
    s = out;
  }
  if (folding.diacriticInsensitive) {
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
      const icu::UnicodeString decomposed = nfd->normalize(s, status);
      icu::UnicodeString kept;
      for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
      }
      // Composes again what NFD took apart without any mark being dropped, such as Hangul
      // syllables.
      s = nfc->normalize(kept, status);
    }
  }
  // Full case folding can lengthen the string, as "ß" becomes "ss".
  if (folding.caseInsensitive) s.foldCase(U_FOLD_CASE_DEFAULT);
  return toUtf8(s);
}

}  // namespace platform::text
