// writeCompact: the connection's fast writer of compact JSON with "/" unescaped.
#pragma once

#include <string>

#include <platform/json/Value.h>

namespace native_bridge {

// Appends `value` as compact JSON with the solidus unescaped, the same text as
// platform::json::write with escapeSlashes off, but copying plain runs of strings in one go (the
// Base64 of bulk results). Gives false, with `out` in an unspecified state, for a non-finite
// double: the caller then asks platform::json::write for its error.
bool writeCompact(std::string& out, const platform::json::Value& value);

}  // namespace native_bridge
