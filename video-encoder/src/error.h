// Error: the one error value of the encoder library, a kind plus its message text.
#pragma once

#include <string>
#include <utility>

namespace video_encoder {

struct Error {
  enum class Kind { kInvalidArgument = 1, kInvalidData, kIo };
  Kind kind = Kind::kInvalidArgument;
  std::string message;
  int os_error = 0;  // errno for kIo, else 0

  static Error invalid_argument(std::string text) {
    return Error{Kind::kInvalidArgument, std::move(text), 0};
  }
  static Error invalid_data(std::string text) {
    return Error{Kind::kInvalidData, std::move(text), 0};
  }
  static Error io(int err, std::string text) { return Error{Kind::kIo, std::move(text), err}; }
};

// Status: success, or one Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error e) : ok_(false), error_(std::move(e)) {}  // NOLINT: implicit by design
  bool ok() const { return ok_; }
  const Error& error() const { return error_; }
  const std::string& message() const { return error_.message; }

 private:
  bool ok_ = true;
  Error error_;
};

}  // namespace video_encoder
