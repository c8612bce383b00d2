// NativeScrubbingError: the scrubbing group's errors, six cases, each with its fixed text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace halvard::native_scrubbing {

// Not an error meant for the user: the bridge sends it under its type name with its text.
class NativeScrubbingError : public std::exception {
 public:
  enum class Case {
    kNoScrubber = 1,
    kDecoderFailed,
    kNoSampleCursor,
    kNoFrames,
    kSampleUnreadable,
    kUnsupportedSystem,
  };

  static NativeScrubbingError noScrubber(const std::string& scrubberId);
  static NativeScrubbingError decoderFailed(std::int32_t status);
  static NativeScrubbingError noSampleCursor();
  static NativeScrubbingError noFrames();
  static NativeScrubbingError sampleUnreadable();
  static NativeScrubbingError unsupportedSystem();

  Case errorCase() const { return case_; }
  const std::string& description() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  NativeScrubbingError(Case errorCase, std::string text)
      : case_(errorCase), text_(std::move(text)) {}
  Case case_;
  std::string text_;
};

}  // namespace halvard::native_scrubbing
