#include <platform/json/Parser.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <platform/json/Error.h>

#include "WellFormedParser.h"

namespace platform::json {

namespace {

constexpr std::string_view kNotJSON = "The given data was not valid JSON: ";

// Builds a Value from the parser's events. Open containers wait on a stack and are moved into
// their parent when they close, so no pointer into a growing container is ever kept.
class ValueBuilder {
 public:
  using Json = nlohmann::json;

  bool null() { return add(Value()); }
  bool boolean(bool b) { return add(Value(b)); }
  bool number_integer(Json::number_integer_t i) { return add(Value(static_cast<std::int64_t>(i))); }
  bool number_unsigned(Json::number_unsigned_t u) {
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return add(Value(static_cast<std::int64_t>(u)));
    }
    return add(Value(static_cast<std::uint64_t>(u)));
  }
  bool number_float(Json::number_float_t d, const std::string& text) {
    if (!std::isfinite(d)) {
      fail("number " + text + " is out of range");
      return false;
    }
    return add(Value(static_cast<double>(d)));
  }
  bool string(std::string& s) { return add(Value(std::move(s))); }
  bool binary(Json::binary_t&) {
    fail("binary values are not JSON");
    return false;
  }
  bool start_object(std::size_t) { return open(Value(Object())); }
  bool key(std::string& k) {
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value(Array())); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    if (!failure_) {
      std::string message = e.what();
      // Drop the library's "[json.exception.parse_error.101] " prefix.
      if (auto end = message.find("] ");
          message.rfind("[json.exception", 0) == 0 && end != std::string::npos) {
        message.erase(0, end + 2);
      }
      // The parser counts the offending byte itself.
      position_ = position > 0 ? position - 1 : 0;
      reported_ = true;
      failure_ = std::move(message);
    }
    return false;
  }

  // The byte offset of the last event, supplied by the caller for failures of our own.
  void setPosition(std::size_t position) { position_ = position; }

  bool reported() const { return reported_; }
  const std::optional<std::string>& failure() const { return failure_; }
  std::size_t position() const { return position_; }
  Value take() { return std::move(result_); }

 private:
  bool open(Value container) {
    if (stack_.size() >= kMaxDepth) {
      fail("nesting is deeper than " + std::to_string(kMaxDepth) + " levels");
      return false;
    }
    stack_.push_back(std::move(container));
    return true;
  }
  bool close() {
    Value done = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(done));
  }
  bool add(Value value) {
    if (stack_.empty()) {
      result_ = std::move(value);
      return true;
    }
    Value& top = stack_.back();
    if (top.isArray()) {
      top.asArray().push_back(std::move(value));
    } else {
      top.asObject().set(std::move(keys_.back()), std::move(value));
      keys_.pop_back();
    }
    return true;
  }
  void fail(std::string message) {
    if (!failure_) failure_ = std::move(message);
  }

  std::vector<Value> stack_;
  std::vector<std::string> keys_;
  Value result_;
  std::optional<std::string> failure_;
  std::size_t position_ = 0;
  bool reported_ = false;
};

// A byte iterator that remembers how far the parser has read, so that failures found by the
// builder (which the parser does not place) can name their offset too.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, const char** furthest) : p_(p), furthest_(furthest) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (p_ > *furthest_) *furthest_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator!=(const CountingIterator& a, const CountingIterator& b) {
    return a.p_ != b.p_;
  }

 private:
  const char* p_;
  const char** furthest_;
};

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code of the "\uXXXX" escape at text[at] (its backslash), or -1 when there is none.
int escapeAt(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') {
    return -1;
  }
  int code = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (!isHexDigit(text[i])) return -1;
    code = code * 16 + (text[i] <= '9' ? text[i] - '0' : (text[i] | 0x20) - 'a' + 10);
  }
  return code;
}

// The text with the escape of every lone surrogate (a high one without the escape of a low one
// right after it, a low one without a high one before it) inside a string made "\uFFFD", so
// that the library reads it as the fast road does; the same length, so every byte offset holds.
// None when there is no such escape.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view text) {
  std::optional<std::string> out;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    const int code = escapeAt(text, i);
    if (code < 0) {
      ++i;  // the escaped character
      continue;
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      const int low = escapeAt(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 11;  // the pair
        continue;
      }
    }
    if (code >= 0xD800 && code <= 0xDFFF) {
      if (!out) out.emplace(text);
      out->replace(i + 2, 4, "FFFD");
    }
    i += 5;
  }
  return out;
}

}  // namespace

namespace detail {

Value parseDiagnosing(std::string_view original) {
  const std::optional<std::string> replaced = withLoneSurrogatesReplaced(original);
  const std::string_view text = replaced ? std::string_view(*replaced) : original;
  ValueBuilder builder;
  const char* furthest = text.data();
  const bool ok =
      nlohmann::json::sax_parse(CountingIterator(text.data(), &furthest),
                                CountingIterator(text.data() + text.size(), &furthest), &builder,
                                nlohmann::json::input_format_t::json, true, false);
  if (ok) {
    // The library takes a NUL byte for the end of its input and would accept whatever follows
    // one; JSON has no place for it outside a string (where it must be escaped).
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
      throw Error::parseFailure(
          nul, std::string(kNotJSON) + "at byte " + std::to_string(nul) + ": unexpected NUL byte");
    }
    return builder.take();
  }
  if (!builder.reported()) {
    // A failure of the builder itself: the parser stopped right after the offending token.
    builder.setPosition(static_cast<std::size_t>(furthest - text.data()));
  }
  std::size_t offset = std::min(builder.position(), text.size());
  throw Error::parseFailure(offset, std::string(kNotJSON) + "at byte " + std::to_string(offset) +
                                        ": " + builder.failure().value_or("syntax error"));
}

}  // namespace detail

Value parse(std::string_view text) {
  // Well-formed text takes the fast road; anything else is read again by the library parser,
  // whose account of the fault the refusal carries.
  if (std::optional<Value> value = detail::parseWellFormed(text)) return std::move(*value);
  return detail::parseDiagnosing(text);
}

}  // namespace platform::json
