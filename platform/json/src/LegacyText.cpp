#include <platform/json/LegacyText.h>
#include <platform/json/Utf8.h>

#include <algorithm>

namespace platform::json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kControlSequenceIntroducer = 0x9B;

void appendLatin1(std::string& out, unsigned char byte) {
  if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else {
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
  }
}

// A byte of a character of the set in GL (0x21-0x7E) or in GR (0xA0-0xFF; ISO 8859-1's right
// half is a set of 96).
bool isGraphic(unsigned char b) { return (b > 0x20 && b < 0x7F) || b >= 0xA0; }

// What one half of the code table (GL or GR) holds.
struct CodeSet {
  bool isOurs = true;  // ASCII in GL, the ISO 8859-1 right half in GR
  std::size_t bytesPerCharacter = 1;
};

}  // namespace

std::string utf8FromStringProperty(std::string_view bytes) {
  if (isWellFormedUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) appendLatin1(out, static_cast<unsigned char>(c));
  return out;
}

std::string utf8FromCompoundText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  CodeSet left, right;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  std::size_t i = 0;
  // Skips the characters of a set that is not ours, one U+FFFD for each, from i up to the next
  // byte of the other half, a space or a control.
  const auto replaceCharacters = [&](const CodeSet& set, bool inRight) {
    std::size_t run = 0;
    while (i < bytes.size() && isGraphic(byte(i)) && (byte(i) >= 0x80) == inRight) {
      ++i;
      if (++run == set.bytesPerCharacter) {
        out += kReplacement;
        run = 0;
      }
    }
    if (run > 0) out += kReplacement;
  };
  while (i < bytes.size()) {
    const unsigned char b = byte(i);
    if (b == kEscape) {
      // ESC, intermediate bytes (0x20-0x2F), a final byte (0x30-0x7E).
      std::size_t end = i + 1;
      while (end < bytes.size() && byte(end) >= 0x20 && byte(end) <= 0x2F) ++end;
      if (end >= bytes.size() || byte(end) < 0x30 || byte(end) > 0x7E) break;  // cut short
      std::string_view intermediates = bytes.substr(i + 1, end - i - 1);
      const char final = bytes[end];
      i = end + 1;
      if (intermediates == "%" && final == 'G') {
        std::size_t close = bytes.find("\x1B%@", i);
        std::size_t stop = close == std::string_view::npos ? bytes.size() : close;
        out += toWellFormedUtf8(bytes.substr(i, stop - i));
        i = close == std::string_view::npos ? bytes.size() : close + 3;
      } else if (intermediates == "%/") {
        // An extended segment: two length bytes, then that many bytes of a named encoding.
        if (i + 2 > bytes.size()) break;
        std::size_t length = (std::size_t(byte(i) & 0x7F) << 7) | (byte(i + 1) & 0x7F);
        i = std::min(bytes.size(), i + 2 + length);
        out += kReplacement;
      } else if (!intermediates.empty()) {
        const bool multiByte = intermediates.front() == '$';
        const char half = intermediates.back();
        CodeSet set{.isOurs = false, .bytesPerCharacter = multiByte ? 2u : 1u};
        if (half == '(' || (multiByte && intermediates.size() == 1)) {
          set.isOurs = !multiByte && final == 'B';  // ESC ( B: ASCII
          left = set;
        } else if (half == ')' || half == '-') {
          set.isOurs = !multiByte && half == '-' && final == 'A';  // ESC - A: ISO 8859-1
          right = set;
        }
      }
      continue;
    }
    if (b == kControlSequenceIntroducer) {
      // CSI, parameters (0x30-0x3F), intermediates (0x20-0x2F), a final byte (0x40-0x7E):
      // the direction of the text, which a title has no use for.
      ++i;
      while (i < bytes.size() && byte(i) >= 0x20 && byte(i) <= 0x3F) ++i;
      if (i < bytes.size()) ++i;
      continue;
    }
    if (!isGraphic(b)) {
      if (b < 0x80) out += static_cast<char>(b);  // space, C0 controls and DEL pass; C1 do not
      ++i;
      continue;
    }
    const bool inRight = b >= 0x80;
    const CodeSet& set = inRight ? right : left;
    if (set.isOurs) {
      appendLatin1(out, b);
      ++i;
    } else {
      replaceCharacters(set, inRight);
    }
  }
  return out;
}

}  // namespace platform::json
