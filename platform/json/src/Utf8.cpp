/*
 * Checks UTF-8 one sequence at a time, and uses that single check both to validate text and to
 * repair it. A length of 0 marks a malformed position; any other length is how far the loops
 * advance.
 */
#include <platform/json/Utf8.h>

namespace platform::json {

// The caller must pass i below s.size(), as the lead byte is read before any length check.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  const std::size_t left = s.size() - i;
  const auto continuation = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
  // Leads C0 and C1 could only start overlong forms, so they fall through to 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return left >= 2 && continuation(i + 1) ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !continuation(i + 1) || !continuation(i + 2)) return 0;
    const unsigned char b1 = byte(i + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) {
      return 0;
    }
    const unsigned char b1 = byte(i + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool isWellFormedUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string toWellFormedUtf8(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  // Fast path: copy the valid prefix in one go.
  while (i < text.size()) {
    std::size_t n = utf8SequenceLength(text, i);
    if (n == 0) break;
    i += n;
  }
  if (i == text.size()) return std::string(text);
  // Each bad byte grows from one to three, so 8 spare bytes cover four replacements before
  // reallocation.
  out.reserve(text.size() + 8);
  out.append(text.substr(0, i));
  while (i < text.size()) {
    std::size_t n = utf8SequenceLength(text, i);
    if (n == 0) {
      // Only one byte is skipped, so a truncated E2 82 at the end yields two U+FFFD.
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace platform::json
