// LegacyDisplayError: why the legacy display recorder cannot record a display; every case
// names a display.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace strovel {

class LegacyDisplayError : public std::runtime_error {
 public:
  enum class Code { notActiveDisplay = 1, notActiveIsMirrorOf };
  LegacyDisplayError(Code code, std::uint32_t displayId)
      : std::runtime_error(describe(code, displayId)), code_(code), displayId_(displayId) {}
  Code code() const { return code_; }
  // The configured display; for notActiveIsMirrorOf the display it mirrors.
  std::uint32_t displayId() const { return displayId_; }

  // "LegacyDisplayError.notActiveDisplay(5)".
  static std::string describe(Code code, std::uint32_t displayId) {
    const char* name = code == Code::notActiveDisplay ? "notActiveDisplay" : "notActiveIsMirrorOf";
    return std::string("LegacyDisplayError.") + name + "(" + std::to_string(displayId) + ")";
  }

 private:
  Code code_;
  std::uint32_t displayId_;
};

}  // namespace strovel
