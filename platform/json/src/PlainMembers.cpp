#include <platform/json/PlainMembers.h>

#include <algorithm>
#include <string>
#include <utility>

#include <platform/json/Error.h>
#include <platform/json/Parser.h>

namespace platform::json {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<PlainMembers> object() {
    PlainMembers out;
    skipSpace();
    if (!take('{')) return std::nullopt;
    skipSpace();
    if (!take('}')) {
      for (;;) {
        const char* keyStart = p_;
        if (!at('"') || !skipString()) return std::nullopt;
        std::optional<Value> key = plain(keyStart);
        if (!key || !key->isString()) return std::nullopt;
        skipSpace();
        if (!take(':')) return std::nullopt;
        skipSpace();
        if (at('{') || at('[')) {
          std::size_t depth = 0;
          if (!skipContainer(depth)) return std::nullopt;
          out.depth = std::max(out.depth, 1 + depth);
        } else {
          const char* valueStart = p_;
          if (at('"') ? !skipString() : !skipWord()) return std::nullopt;
          std::optional<Value> value = plain(valueStart);
          if (!value) return std::nullopt;
          out.members.set(std::move(key->asString()), std::move(*value));
        }
        skipSpace();
        if (take('}')) break;
        if (!take(',')) return std::nullopt;
        skipSpace();
      }
    }
    skipSpace();
    if (p_ != end_) return std::nullopt;
    return out;
  }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  void skipSpace() {
    while (p_ != end_ && isSpace(*p_)) ++p_;
  }
  bool at(char c) const { return p_ != end_ && *p_ == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++p_;
    return true;
  }

  // Past a string, from its opening quote; false when it does not end.
  bool skipString() {
    ++p_;
    while (p_ != end_) {
      const char c = *p_++;
      if (c == '"') return true;
      if (c == '\\') {
        if (p_ == end_) return false;
        ++p_;
      }
    }
    return false;
  }

  // Past a number or a literal: up to the next delimiter; false when it is empty.
  bool skipWord() {
    const char* start = p_;
    while (p_ != end_ && *p_ != ',' && *p_ != '}' && *p_ != ']' && *p_ != ':' && !isSpace(*p_)) {
      ++p_;
    }
    return p_ != start;
  }

  // Past a container, from its opening bracket, with the depth it reaches (itself at 1).
  bool skipContainer(std::size_t& deepest) {
    std::size_t depth = 0;
    while (p_ != end_) {
      const char c = *p_;
      if (c == '"') {
        if (!skipString()) return false;
        continue;
      }
      ++p_;
      if (c == '[' || c == '{') {
        deepest = std::max(deepest, ++depth);
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return true;
      }
    }
    return false;
  }

  // The plain value from `start` to here, as parse() reads it; none when it does not parse.
  std::optional<Value> plain(const char* start) const {
    try {
      return parse(std::string_view(start, static_cast<std::size_t>(p_ - start)));
    } catch (const Error&) {
      return std::nullopt;
    }
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<PlainMembers> readPlainMembers(std::string_view text) {
  return Scanner(text).object();
}

}  // namespace platform::json
