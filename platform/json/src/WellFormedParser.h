// parseWellFormed: a fast parser for the JSON text that is well formed, which is nearly all of it.
#pragma once

#include <optional>
#include <string_view>

#include <platform/json/Value.h>

namespace platform::json::detail {

// The value of `text` when it is plain, well-formed JSON within the nesting limit; nullopt for
// anything else (a fault, a number out of range, a byte order mark), which the caller then hands
// to the diagnosing parser so that every refusal reads the same. Where it gives a value, that
// value is exactly the diagnosing parser's: the same kinds (integers stay integers), the same
// doubles, a repeated key keeping its first position and its last value.
std::optional<Value> parseWellFormed(std::string_view text);

// The diagnosing parser alone (what parse() falls back to), for tests that compare the two.
Value parseDiagnosing(std::string_view text);

}  // namespace platform::json::detail
