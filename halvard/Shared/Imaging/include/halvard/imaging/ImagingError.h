// ImagingError: why a picture could not be made from a file; the text is the whole message.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::imaging {

class ImagingError : public native_bridge::JSConvertibleError {
 public:
  explicit ImagingError(std::string errorDescription)
      : errorDescription_(std::move(errorDescription)) {}

  std::string name() const override { return "ImagingError"; }
  std::string message() const override { return errorDescription_; }
  const char* what() const noexcept override { return errorDescription_.c_str(); }

 private:
  std::string errorDescription_;
};

}  // namespace halvard::imaging
