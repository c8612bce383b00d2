// parse: JSON text (RFC 8259) to a Value.
//
//   Value v = parse(R"({"a": [1, 2.5, "x"]})");
//
// Strict: one value (any kind, also at the top level), surrounded only by white space; strings
// must be valid UTF-8; no comments. The escape of a lone surrogate (a high one not followed by
// the escape of a low one, or a low one alone), which JavaScript writes for a string that holds
// one, reads as U+FFFD, as invalid UTF-8 is read where the text is repaired first. Numbers whose
// magnitude overflows a double and nesting deeper than kMaxDepth are refused. A repeated key
// keeps its first position and its last value.
// Failures throw Error::parseFailure (data corrupted at the empty path) whose description reads
// "The given data was not valid JSON: " followed by the byte offset and the fault.
#pragma once

#include <cstddef>
#include <string_view>

#include <platform/json/Value.h>

namespace platform::json {

inline constexpr std::size_t kMaxDepth = 512;

Value parse(std::string_view text);

}  // namespace platform::json
