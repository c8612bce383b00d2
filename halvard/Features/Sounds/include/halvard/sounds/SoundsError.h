// SoundsError: a sound that could not be played, with its path as the call gave it.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::sounds {

class SoundsError : public native_bridge::JSConvertibleError {
 public:
  static SoundsError cannotPlay(const std::string& path) { return SoundsError(path); }

  std::string name() const override { return "SoundsError"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  explicit SoundsError(const std::string& path) : message_("Could not play " + path) {}
  std::string message_;
};

}  // namespace halvard::sounds
