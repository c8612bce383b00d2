// NamePattern: a file-name pattern with `*` and `?` wildcards, matched ignoring case and
// diacritics.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// The pattern and each name are folded alike (Unicode case folding, NFD with the combining marks
// removed) and compared whole, code point by code point: `*` stands for any run of characters,
// `?` for one, everything else for itself. Our own matcher: a pattern never reaches a regular
// expression, a shell or a query language. Threads: any (const).
//
//   NamePattern pattern("café*");
//   pattern.matches("CAFE-1.txt");  // true
class NamePattern {
 public:
  explicit NamePattern(std::string_view pattern);
  bool matches(std::string_view name) const;

 private:
  std::u32string pattern_;  // folded
};

}  // namespace platform::text
