// SessionWriterError: why a session writer could not be set up.
#pragma once

#include <exception>
#include <string>

#include <platform/media/AssetWriter.h>

namespace strovel {

class SessionWriterError : public std::exception {
 public:
  enum class Case { couldNotStartWriting = 1, cantAddInput };

  static SessionWriterError couldNotStartWriting(platform::media::WriterStatus status);
  static SessionWriterError cantAddInput();

  Case kind() const { return kind_; }
  platform::media::WriterStatus status() const { return status_; }
  // "SessionWriterError.couldNotStartWriting(failed)", "SessionWriterError.cantAddInput".
  const std::string& localizedDescription() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  SessionWriterError(Case kind, platform::media::WriterStatus status, std::string text)
      : kind_(kind), status_(status), text_(std::move(text)) {}
  Case kind_;
  platform::media::WriterStatus status_;
  std::string text_;
};

}  // namespace strovel
