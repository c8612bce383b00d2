/*
 * Turns a Value tree into JSON text appended to a caller's string. Both entry points end in one
 * recursive walk, which passes the depth down for indentation and keeps the path of keys and
 * indexes so that a refused number can be located. String values and object keys share one
 * escaping routine, and finite doubles go through formatDouble. Text is appended as the walk
 * proceeds, so an exception from writeTo leaves the part already written in the caller's string.
 */
#include <platform/json/Writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include <platform/json/CodingKey.h>
#include <platform/json/Error.h>
#include <platform/json/Utf8.h>

namespace platform::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Holds references to the output and the options, so both must outlive it; writeTo uses it as a
// temporary for one call.
class Writer {
 public:
  Writer(std::string& out, const WriteOptions& options) : out_(out), options_(options) {}

  void value(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::kNull:
        out_ += "null";
        break;
      case Value::Kind::kBool:
        out_ += v.asBool() ? "true" : "false";
        break;
      case Value::Kind::kInt:
        out_ += std::to_string(v.asInt());
        break;
      case Value::Kind::kUint:
        out_ += std::to_string(v.asUint());
        break;
      case Value::Kind::kDouble:
        number(v.asDouble());
        break;
      case Value::Kind::kString:
        appendJSONString(out_, v.asString(), options_.escapeSlashes);
        break;
      case Value::Kind::kArray:
        array(v.asArray(), depth);
        break;
      case Value::Kind::kObject:
        object(v.asObject(), depth);
        break;
    }
  }

 private:
  void number(double d) {
    if (std::isfinite(d)) {
      out_ += formatDouble(d);
      return;
    }
    // NaN is tested before the sign because d > 0 is false for NaN, which would otherwise be
    // reported as negative infinity. The path locates the number: a NaN in {"v":[1,NaN]} is
    // reported at .v[1].
    if (!options_.nonFiniteStrings) {
      const char* which = std::isnan(d) ? "Double.nan"
                          : d > 0       ? "Double.infinity"
                                        : "-Double.infinity";
      throw Error::invalidValue(
          "Double", {path_, std::string("Unable to encode ") + which + " directly in JSON."});
    }
    const NonFiniteStrings& strings = *options_.nonFiniteStrings;
    appendJSONString(out_,
                     std::isnan(d) ? strings.nan
                     : d > 0       ? strings.positiveInfinity
                                   : strings.negativeInfinity,
                     options_.escapeSlashes);
  }

  // Indents by two spaces a level, so depth 2 gives a line break and four spaces.
  void newline(int depth) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void array(const Array& a, int depth) {
    // An empty array stays "[]" even when pretty printing, with no line break between the
    // brackets.
    if (a.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i > 0) out_ += ',';
      if (options_.prettyPrinted) newline(depth + 1);
      // Push and pop must stay paired around the recursive call, or later siblings would report a
      // wrong path.
      path_.push_back(CodingKey::index(i));
      value(a[i], depth + 1);
      path_.pop_back();
    }
    if (options_.prettyPrinted) newline(depth);
    out_ += ']';
  }

  void object(const Object& o, int depth) {
    if (o.empty()) {
      out_ += "{}";
      return;
    }
    // Sorting pointers leaves the const object in its own order and copies no members.
    std::vector<const Object::Member*> members;
    members.reserve(o.size());
    for (const Object::Member& member : o) members.push_back(&member);
    if (options_.sortedKeys) {
      // std::string compares as unsigned bytes, which orders UTF-8 by code point.
      std::stable_sort(
          members.begin(), members.end(),
          [](const Object::Member* a, const Object::Member* b) { return a->first < b->first; });
    }
    out_ += '{';
    bool first = true;
    for (const Object::Member* member : members) {
      if (!first) out_ += ',';
      first = false;
      if (options_.prettyPrinted) newline(depth + 1);
      appendJSONString(out_, member->first, options_.escapeSlashes);
      out_ += options_.prettyPrinted ? " : " : ":";
      path_.push_back(CodingKey::named(member->first));
      value(member->second, depth + 1);
      path_.pop_back();
    }
    if (options_.prettyPrinted) newline(depth);
    out_ += '}';
  }

  std::string& out_;
  const WriteOptions& options_;
  CodingPath path_;
};

}  // namespace

std::string write(const Value& value, const WriteOptions& options) {
  std::string out;
  writeTo(out, value, options);
  return out;
}

void writeTo(std::string& out, const Value& value, const WriteOptions& options) {
  Writer(out, options).value(value, 0);
}

std::string makeJSONString(std::string_view text) {
  std::string out;
  appendJSONString(out, text, true);
  return out;
}

void appendJSONString(std::string& out, std::string_view text, bool escapeSlashes) {
  // Room for the text and its two quotes; escapes and replacements can still make the string grow.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, i);
      // Only the one bad byte is replaced, and reading resumes at the next, so the byte FF
      // followed by "a" gives U+FFFD and then "a".
      if (length == 0) {
        out += kReplacement;
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += escapeSlashes ? "\\/" : "/";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string formatDouble(double value) {
  char buffer[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double,
  // which fits well within 64 bytes.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  // A whole number small enough for plain notation has no fraction, so 2.0 becomes "2".
  if (e == std::string_view::npos) return std::string(text);
  // to_chars writes at least two exponent digits (1e-07); write them as JavaScript does (1e-7).
  std::string out(text.substr(0, e + 1));
  std::string_view exponent = text.substr(e + 1);
  // The sign is kept apart while leading zeros are dropped: 100000.0 arrives as 1e+05 and leaves
  // as 1e+5.
  char sign = '+';
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    sign = exponent[0];
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.remove_prefix(1);
  out += sign;
  out += exponent;
  return out;
}

}  // namespace platform::json
