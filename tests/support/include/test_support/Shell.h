// shellQuoted: a text single-quoted for /bin/sh, for tests that run command-line tools.
#pragma once

#include <string>

namespace test_support {

inline std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace test_support
