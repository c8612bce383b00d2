// SessionWriterError: why a session writer could not be set up, or why its session kept nothing.
#pragma once

#include <exception>
#include <string>

#include <platform/media/AssetWriter.h>

namespace strovel {

class SessionWriterError : public std::exception {
 public:
  enum class Case { couldNotStartWriting = 1, cantAddInput, noMediaWritten };

  static SessionWriterError couldNotStartWriting(platform::media::WriterStatus status);
  static SessionWriterError cantAddInput();
  // The completion of a segmented session none of whose media segments could be written (a
  // full disk): no playlist was published, and the segments it wrote are gone again.
  static SessionWriterError noMediaWritten();
  // True when `error` is noMediaWritten: the session is left out of its recorder's sessions,
  // and the recorder's other sessions stay.
  static bool isNoMediaWritten(const std::exception_ptr& error);

  Case kind() const { return kind_; }
  platform::media::WriterStatus status() const { return status_; }
  // "SessionWriterError.couldNotStartWriting(failed)", "SessionWriterError.cantAddInput",
  // "SessionWriterError.noMediaWritten".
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
