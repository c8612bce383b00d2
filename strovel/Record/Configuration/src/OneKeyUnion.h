// OneKeyUnion: the key of a one-key tagged union object, {"<case>": {<fields>}}.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>

namespace strovel::configuration {

// The one key of the object that names a case; keys naming none are ignored. No such key, or
// more than one, is a type mismatch for `typeName` at the object's path.
inline std::string oneKeyUnionCase(const platform::json::Decoder& decoder,
                                   const std::string& typeName,
                                   std::initializer_list<std::string_view> cases) {
  auto c = decoder.container();
  std::string found;
  int count = 0;
  for (const auto& [key, member] : c.object()) {
    for (std::string_view name : cases) {
      if (key == name) {
        found = key;
        ++count;
      }
    }
  }
  if (count != 1) {
    throw platform::json::Error::typeMismatch(
        typeName, {decoder.codingPath(), "Invalid number of keys found, expected one."});
  }
  return found;
}

}  // namespace strovel::configuration
