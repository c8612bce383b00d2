// SharedSurfaceError: why a global pixel buffer could not be made or wrapped.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace halvard::surfaces {

// Not an error for the user: the bridge reports it under its type name with the case's text.
class SharedSurfaceError : public std::exception {
 public:
  enum class Case {
    kCreationFailed = 1,  // status: the platform's status of the creation (an errno value)
    kUnsupportedFormat,   // code: the pixel format's four-character code
    kNotOnASurface,
  };

  static SharedSurfaceError creationFailed(std::int32_t status);
  static SharedSurfaceError unsupportedFormat(std::uint32_t code);
  static SharedSurfaceError notOnASurface();

  Case errorCase() const { return case_; }
  std::int64_t payload() const { return payload_; }
  // "Cannot create a shared surface (<status>)", "Palimar are BGRA or video-range NV12, not
  // <code>", "The pixel buffer is not on an IOSurface".
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  SharedSurfaceError(Case errorCase, std::int64_t payload, std::string text)
      : case_(errorCase), payload_(payload), text_(std::move(text)) {}
  Case case_;
  std::int64_t payload_;
  std::string text_;
};

}  // namespace halvard::surfaces
