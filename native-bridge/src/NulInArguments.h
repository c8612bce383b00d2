// NulInArguments: the one check that keeps U+0000 out of every text a call or effect receives,
// so that no path (or name) can be cut short at a NUL by a system call.
#pragma once

#include <platform/json/CodingKey.h>
#include <platform/json/Value.h>

namespace native_bridge::detail {

// Walks the arguments (strings, object keys, arrays and objects at any depth) and throws a
// data-corrupted platform::json::Error at the first text that holds U+0000; `at` is the coding
// path of `arguments`.
void refuseNulInArguments(const platform::json::Value& arguments,
                          const platform::json::CodingPath& at);

}  // namespace native_bridge::detail
