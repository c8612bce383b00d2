// CursorsError: a cursor image that could not be read, with what could not be read.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::cursors {

class CursorsError : public native_bridge::JSConvertibleError {
 public:
  static CursorsError unreadableImage(const std::string& detail) { return CursorsError(detail); }

  std::string name() const override { return "CursorsError"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  explicit CursorsError(const std::string& detail)
      : message_("Could not read " + detail + " as an image") {}
  std::string message_;
};

}  // namespace halvard::cursors
