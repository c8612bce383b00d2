/*
 * Turns a JSON value tree into compact text by recursion, appending to one shared string. Object
 * keys and string values go through the same escaper, which copies stretches needing no escape in
 * a single append. A false from any depth stops the whole walk at once and leaves the partial text
 * behind, so the caller has to discard it.
 */
#include "CompactWriter.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <platform/json/Utf8.h>
#include <platform/json/Writer.h>

namespace native_bridge {
namespace {

using platform::json::Value;

void writeString(std::string& out, const std::string& text) {
  out.push_back('"');
  std::size_t runStart = 0;
  std::size_t i = 0;
  const std::size_t size = text.size();
  while (i < size) {
    // Eight plain bytes at a time: none below 0x20, none of '"' or '\\', none of 0x80 or more.
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      constexpr std::uint64_t kOnes = 0x0101010101010101ull;
      constexpr std::uint64_t kHigh = 0x8080808080808080ull;
      auto hasZero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
      // Only zero or non-zero matters here, so byte order plays no part. A borrow can mark a
      // neighbouring byte wrongly, but only when a lower byte is truly special, so a plain word is
      // never refused.
      std::uint64_t special = (word & kHigh) | ((word - kOnes * 0x20) & ~word & kHigh) |
                              hasZero(word ^ (kOnes * '"')) | hasZero(word ^ (kOnes * '\\'));
      if (special != 0) break;
      i += 8;
    }
    if (i >= size) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    // A well-formed multi-byte sequence stays in the pending run and is copied unchanged; length 0
    // marks a byte that starts none.
    std::size_t length = c >= 0x80 ? platform::json::utf8SequenceLength(text, i) : 0;
    if (length > 0) {
      i += length;
      continue;
    }
    // Flushes the run before the escape to keep the order: for ab"c this appends ab, then the
    // escaped quote, and the run restarts at index 3 with c.
    out.append(text, runStart, i - runStart);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        if (c < 0x20) {
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out.append(escape);
        } else {
          out.append("\xEF\xBF\xBD");  // not UTF-8: the replacement character
        }
    }
    ++i;
    runStart = i;
  }
  out.append(text, runStart, size - runStart);
  out.push_back('"');
}

}  // namespace

bool writeCompact(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      out.append("null");
      return true;
    case Value::Kind::kBool:
      out.append(value.asBool() ? "true" : "false");
      return true;
    case Value::Kind::kInt:
      out.append(std::to_string(value.asInt()));
      return true;
    case Value::Kind::kUint:
      out.append(std::to_string(value.asUint()));
      return true;
    case Value::Kind::kDouble:
      // JSON has no spelling for NaN or the infinities.
      if (!std::isfinite(value.asDouble())) return false;
      out.append(platform::json::formatDouble(value.asDouble()));
      return true;
    case Value::Kind::kString:
      writeString(out, value.asString());
      return true;
    case Value::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Value& element : value.asArray()) {
        if (!first) out.push_back(',');
        first = false;
        if (!writeCompact(out, element)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Value::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.asObject()) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, key);
        out.push_back(':');
        if (!writeCompact(out, member)) return false;
      }
      out.push_back('}');
      return true;
    }
  }
  return false;
}

}  // namespace native_bridge
