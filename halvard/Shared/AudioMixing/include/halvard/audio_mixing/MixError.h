// MixError: the failures of audio mixing: a segment the layout refuses, a source that cannot be
// read, a mix that cannot be written.
#pragma once

#include <exception>
#include <string>

namespace halvard::audio_mixing {

// The description is the whole message ("Invalid audio segment: ...", "Cannot read the audio of
// <path>: <reason>", "Writing the mix failed: ...").
class MixError : public std::exception {
 public:
  enum class Kind { invalidSegment = 1, unreadable, writeFailed };

  static MixError invalidSegment(std::string detail);
  static MixError unreadable(std::string path, std::string reason);
  static MixError writeFailed(std::string detail);

  Kind kind() const noexcept { return kind_; }
  // The detail of invalidSegment and writeFailed, the reason of unreadable.
  const std::string& detail() const noexcept { return detail_; }
  // unreadable only.
  const std::string& path() const noexcept { return path_; }
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  MixError(Kind kind, std::string path, std::string detail, std::string description);

  Kind kind_;
  std::string path_;
  std::string detail_;
  std::string description_;
};

}  // namespace halvard::audio_mixing
