// SurfaceHandleError: a handle whose surface is gone, or whose id now names another surface.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::surfaces {

class SurfaceHandleError : public native_bridge::JSConvertibleError {
 public:
  explicit SurfaceHandleError(std::string message) : message_(std::move(message)) {}
  std::string name() const override { return "SurfaceHandleError"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace halvard::surfaces
