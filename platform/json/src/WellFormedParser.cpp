#include "WellFormedParser.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <platform/json/Parser.h>
#include <platform/json/Utf8.h>

namespace platform::json::detail {

namespace {

// Containers start with room for this many entries: most objects on the wire have a handful of
// keys, and growing from one entry costs an allocation at 1, 2 and 4.
constexpr std::size_t kFirstRoom = 4;

// One pass over the text, recursive over containers; gives up (false) at the first thing that
// is not plain well-formed JSON, leaving the explanation to the diagnosing parser.
class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool document(Value& out) {
    skipSpace();
    if (!value(out, 0)) return false;
    skipSpace();
    return p_ == end_;
  }

 private:
  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool value(Value& out, std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case 't':
        out = Value(true);
        return literal("true");
      case 'f':
        out = Value(false);
        return literal("false");
      case 'n':
        out = Value();
        return literal("null");
      default:
        return number(out);
    }
  }

  bool object(Value& out, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    ++p_;  // '{'
    Object members;
    skipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      out = Value(std::move(members));
      return true;
    }
    members.reserve(kFirstRoom);
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skipSpace();
      Value member;
      if (!value(member, depth)) return false;
      members.set(std::move(key), std::move(member));
      skipSpace();
      if (p_ == end_) return false;
      if (*p_ == '}') break;
      if (*p_ != ',') return false;
      ++p_;
      skipSpace();
    }
    ++p_;
    out = Value(std::move(members));
    return true;
  }

  bool array(Value& out, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    ++p_;  // '['
    Array elements;
    skipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      out = Value(std::move(elements));
      return true;
    }
    elements.reserve(kFirstRoom);
    for (;;) {
      elements.emplace_back();
      if (!value(elements.back(), depth)) return false;
      skipSpace();
      if (p_ == end_) return false;
      if (*p_ == ']') break;
      if (*p_ != ',') return false;
      ++p_;
      skipSpace();
    }
    ++p_;
    out = Value(std::move(elements));
    return true;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u"; -1 when they are not.
  int hex4() {
    if (end_ - p_ < 4) return -1;
    int code = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hexDigit(p_[i]);
      if (digit < 0) return -1;
      code = code * 16 + digit;
    }
    p_ += 4;
    return code;
  }

  static void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  bool string(std::string& out) {
    ++p_;  // '"'
    for (;;) {
      // Copy the plain run up to the next quote, escape, control character or non-ASCII byte.
      const char* run = p_;
      while (p_ != end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        std::size_t length = utf8SequenceLength(rest, 0);
        if (length == 0) return false;
        out.append(p_, length);
        p_ += length;
        continue;
      }
      // An escape.
      if (++p_ == end_) return false;
      char e = *p_++;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          int code = hex4();
          if (code < 0) return false;
          if (code >= 0xD800 && code <= 0xDBFF && end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u') {
            const char* next = p_;
            p_ += 2;
            int low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
              appendUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(code) - 0xD800) << 10) +
                                  (static_cast<std::uint32_t>(low) - 0xDC00));
              break;
            }
            p_ = next;  // no low surrogate: the next escape is read on its own
          }
          // A surrogate without its other half stands for no character.
          if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
          appendUtf8(out, static_cast<std::uint32_t>(code));
          break;
        }
        default:
          return false;
      }
    }
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  bool number(Value& out) {
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !isDigit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || !isDigit(*p_)) return false;
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !isDigit(*p_)) return false;
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    if (integral) {
      // As the diagnosing parser reads them: an integer that fits stays one (non-negative ones
      // above the signed range as unsigned), and one that does not becomes a double.
      if (*start == '-') {
        std::int64_t i = 0;
        auto [ptr, ec] = std::from_chars(start, p_, i);
        if (ec == std::errc() && ptr == p_) {
          out = Value(i);
          return true;
        }
      } else {
        std::uint64_t u = 0;
        auto [ptr, ec] = std::from_chars(start, p_, u);
        if (ec == std::errc() && ptr == p_) {
          if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out = Value(static_cast<std::int64_t>(u));
          } else {
            out = Value(u);
          }
          return true;
        }
      }
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    // Out of range either way (overflow, or an underflow that from_chars reports) goes to the
    // diagnosing parser, which refuses the first and reads the second as the C library does.
    if (ec != std::errc() || ptr != p_ || !std::isfinite(d)) return false;
    out = Value(d);
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<Value> parseWellFormed(std::string_view text) {
  Value out;
  Reader reader(text);
  if (!reader.document(out)) return std::nullopt;
  return out;
}

}  // namespace platform::json::detail
