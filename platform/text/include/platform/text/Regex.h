// Regex: a compiled ICU regular expression, shared by any number of threads, answering matches
// as character ranges of a Text.
#pragma once

#include <platform/text/Text.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

class TextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Regex {
 public:
  // Throws TextError when the pattern does not compile.
  explicit Regex(std::string_view pattern, bool caseInsensitive = false);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // Every match in order; a match whose ends fall inside a character is dropped.
  std::vector<CharacterRange> matches(const Text& text) const;
  bool search(const Text& text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Compiled;
  std::string pattern_;
  std::shared_ptr<Compiled> compiled_;
};

// A pattern matching the string literally: each character escaped on its own, so no text can
// change what the expression does.
std::string literalPattern(std::string_view utf8);

}  // namespace platform::text
