// Text: a UTF-8 string seen as user-perceived characters (extended grapheme clusters), with
// the character classes and ranges the text detectors count in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// A half-open range of character positions.
struct CharacterRange {
  size_t begin = 0;
  size_t end = 0;

  size_t length() const { return end - begin; }
  bool overlaps(const CharacterRange& other) const {
    return length() > 0 && other.length() > 0 && begin < other.end && other.begin < end;
  }
  friend bool operator==(const CharacterRange&, const CharacterRange&) = default;
};

class Text {
 public:
  // Invalid UTF-8 sequences become U+FFFD.
  explicit Text(std::string_view utf8);

  const std::string& utf8() const { return utf8_; }
  const std::u16string& utf16() const { return utf16_; }
  size_t characterCount() const { return utf16Bounds_.size() - 1; }
  // The character at position i, as UTF-8.
  std::string character(size_t i) const;
  std::string substring(CharacterRange range) const;
  // The character position whose boundary lies at this UTF-16 (or UTF-8 byte) offset, or none
  // when the offset falls inside a character.
  std::optional<size_t> positionAtUtf16(size_t offset) const;
  std::optional<size_t> positionAtUtf8(size_t offset) const;
  size_t utf16Offset(size_t position) const { return utf16Bounds_[position]; }
  size_t utf8Offset(size_t position) const { return utf8Bounds_[position]; }
  // A UTF-16 range converted to characters, or none when an end is off a character boundary.
  std::optional<CharacterRange> rangeOfUtf16(size_t begin, size_t end) const;

  // Classes of character i, judged by its first code point as Unicode defines them.
  bool isNumber(size_t i) const;      // any numeric type
  bool isWhitespace(size_t i) const;  // White_Space
  bool isUppercase(size_t i) const;
  bool isLowercase(size_t i) const;
  bool isLetterOrNumber(size_t i) const;
  // The character's value as a whole number (digits of any script), or none.
  std::optional<int64_t> wholeNumberValue(size_t i) const;

 private:
  char32_t firstCodePoint(size_t i) const;

  std::string utf8_;
  std::u16string utf16_;
  std::vector<size_t> utf16Bounds_;  // characterCount() + 1 entries
  std::vector<size_t> utf8Bounds_;
};

struct Folding {
  bool caseInsensitive = false;
  bool diacriticInsensitive = false;
  bool widthInsensitive = false;
};

// The string folded as asked, with no locale: case folding, removal of combining marks, and
// full-width and half-width forms replaced by their ordinary ones.
std::string fold(std::string_view utf8, Folding folding);

}  // namespace platform::text
