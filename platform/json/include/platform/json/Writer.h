// write: a Value to JSON text in the compact or pretty form.
//
//   write(v)                                  {"a":1,"b":[1,2],"url":"http:\/\/x"}
//   write(v, {.prettyPrinted = true})         {\n  "a" : 1,\n  "b" : [\n    1,\n    2\n  ]\n}
//   write(v, {.sortedKeys = true, .escapeSlashes = false})
//
// Forms:
// - Members in insertion order, or sorted byte-wise by their UTF-8 keys with sortedKeys.
// - Pretty: two-space indent, " : " between key and value, empty containers as {} and [].
// - Integers (kInt, kUint) in decimal. Doubles in the shortest text that reads back to the same
//   double (std::to_chars); an integral double has no fraction (3.0 is "3", -0.0 is "-0"). Where
//   the shortest form is exponential the exponent is written as JavaScript does: "e", a sign and
//   no leading zeros (1e+21, 5e-324, 1.5e-7), which JSON.parse, python's json and jq read back
//   exactly.
// - Non-finite doubles throw Error::invalidValue (with the path of the value) unless
//   nonFiniteStrings is set; then they are written as those strings.
// - Strings per RFC 8259: \" \\ \n \t \r \b \f, other control characters as \u00XX, the solidus
//   as \/ when escapeSlashes is set (the default), everything else unchanged. Bytes that are not
//   valid UTF-8 are written as U+FFFD so that the output is always valid JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <platform/json/NonFiniteStrings.h>
#include <platform/json/Value.h>

namespace platform::json {

struct WriteOptions {
  bool prettyPrinted = false;
  bool sortedKeys = false;
  bool escapeSlashes = true;
  std::optional<NonFiniteStrings> nonFiniteStrings = std::nullopt;
};

std::string write(const Value& value, const WriteOptions& options = {});
// Appends to `out`; on failure `out` may hold part of the text.
void writeTo(std::string& out, const Value& value, const WriteOptions& options = {});

// `text` as a JSON string literal, quotes included, the solidus escaped: makeJSONString("a/b") is
// "a\/b" in quotes.
std::string makeJSONString(std::string_view text);
// Appends `text` as a JSON string literal.
void appendJSONString(std::string& out, std::string_view text, bool escapeSlashes = true);
// A finite double in the form described above.
std::string formatDouble(double value);

}  // namespace platform::json
