// SpotlightError: a file-name search that could not start.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::spotlight {

// Carries no detail about the cause: name and message are constants, so all instances read the
// same.
class SpotlightError : public native_bridge::JSConvertibleError {
 public:
  static SpotlightError couldNotStart() { return SpotlightError(); }

  std::string name() const override { return "SpotlightError"; }
  std::string message() const override { return kMessage; }
  // Points to a string literal, so the text stays valid even after the exception object is gone.
  const char* what() const noexcept override { return kMessage; }

 private:
  SpotlightError() = default;
  static constexpr const char* kMessage =
      "Spotlight could not start the search (is indexing turned off?)";
};

}  // namespace halvard::spotlight
