// ProResEncodingError: the error of a ProRes export.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::pro_res_encoding {

// Name "ProResEncodingError"; the message is "Writing the ProRes movie failed: " + text
// (writer), "A frame does not fit the movie: " + text (unexpectedFrame), or the text itself
// (invalidJob: a number of the job that has no meaning, refused before anything is written).
class ProResEncodingError : public native_bridge::JSConvertibleError {
 public:
  enum class Kind { kWriter = 1, kUnexpectedFrame, kInvalidJob };

  static ProResEncodingError writer(std::string text) {
    return ProResEncodingError(Kind::kWriter, std::move(text));
  }
  static ProResEncodingError unexpectedFrame(std::string text) {
    return ProResEncodingError(Kind::kUnexpectedFrame, std::move(text));
  }
  static ProResEncodingError invalidJob(std::string text) {
    return ProResEncodingError(Kind::kInvalidJob, std::move(text));
  }

  Kind kind() const { return kind_; }
  std::string name() const override { return "ProResEncodingError"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  ProResEncodingError(Kind kind, std::string text);

  Kind kind_;
  std::string message_;
};

}  // namespace halvard::pro_res_encoding
