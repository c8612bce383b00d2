/*
 * Refuses arguments that hold U+0000 in a string or an object key, in two passes: a plain
 * yes-or-no walk, then, only after a hit, a walk that tracks the coding path and throws. Both must
 * visit the same texts, or a NUL found by the first could pass the second without an error.
 */
#include "NulInArguments.h"

#include <platform/json/Error.h>

namespace native_bridge::detail {
namespace {

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

[[noreturn]] void refuseNulAt(platform::json::CodingPath at) {
  throw platform::json::Error::dataCorrupted(
      {std::move(at), "A text holding U+0000 (NUL) is refused: no path or name may hold one"});
}

// The whole recursion shares `at`: a key is pushed before its value is visited and popped
// afterwards, so the path names the current value. With a NUL in the second string of
// {"a":["x","y"]}, the error carries the path a, 1.
void walkForNul(const platform::json::Value& value, platform::json::CodingPath& at) {
  if (value.isString()) {
    if (holdsNul(value.asString())) refuseNulAt(at);
  } else if (value.isArray()) {
    const platform::json::Array& elements = value.asArray();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      at.push_back(platform::json::CodingKey::index(i));
      walkForNul(elements[i], at);
      at.pop_back();
    }
  } else if (value.isObject()) {
    for (const auto& [key, member] : value.asObject()) {
      at.push_back(platform::json::CodingKey::named(key));
      // Checked after the push, so the reported path includes the offending key itself.
      if (holdsNul(key)) refuseNulAt(at);
      walkForNul(member, at);
      at.pop_back();
    }
  }
}

// The same walk without the coding path: whether any text holds a NUL at all. The path is made
// only for arguments that are refused.
bool anyNul(const platform::json::Value& value) {
  if (value.isString()) return holdsNul(value.asString());
  if (value.isArray()) {
    for (const platform::json::Value& element : value.asArray()) {
      if (anyNul(element)) return true;
    }
  } else if (value.isObject()) {
    for (const auto& [key, member] : value.asObject()) {
      if (holdsNul(key) || anyNul(member)) return true;
    }
  }
  // Numbers, booleans and null hold no text.
  return false;
}

}  // namespace

void refuseNulInArguments(const platform::json::Value& arguments,
                          const platform::json::CodingPath& at) {
  if (!anyNul(arguments)) return;
  platform::json::CodingPath path = at;
  walkForNul(arguments, path);
}

}  // namespace native_bridge::detail
