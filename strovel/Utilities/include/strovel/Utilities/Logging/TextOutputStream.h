// TextOutputStream: where finished log lines go; shared by every copy of a log handler.
#pragma once

#include <string_view>

namespace strovel {

// REQUIRES of implementations: write() is safe to call from any thread at once, and each call's
// text reaches the destination whole (lines of different callers never mix).
class TextOutputStream {
 public:
  virtual ~TextOutputStream() = default;
  virtual void write(std::string_view text) = 0;
};

}  // namespace strovel
