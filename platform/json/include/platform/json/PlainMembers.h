// readPlainMembers: what can still be read of an object nested too deeply for parse(): its plain
// members, and how deep it nests.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <platform/json/Value.h>

namespace platform::json {

struct PlainMembers {
  // Each member whose value is a string, a number, true, false or null, as parse() reads it.
  Object members;
  // How deep the text nests, the object itself at 1.
  std::size_t depth = 1;
};

// Reads the object `text` holds without building its nested values: those are passed over, at
// any depth, in constant memory, counting how deep they go (and not checked further: their
// brackets are only counted). None when `text` is not one object with well-formed keys and
// plain values, surrounded only by white space.
//
//   if (auto read = readPlainMembers(line); read && read->depth > kMaxDepth) {
//     const Value* id = read->members.find("id");  // to answer a message too deep to parse
//   }
std::optional<PlainMembers> readPlainMembers(std::string_view text);

}  // namespace platform::json
