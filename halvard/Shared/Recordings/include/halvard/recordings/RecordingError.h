// RecordingError: why a recording folder's "metadata.json" or one of its mouse files cannot be
// read.
//
// Both cases carry the file's path and `underlying`, the description of the failed read or
// decoding as the file reading or the JSON decoder gave it. The description of either case is
// "<path> cannot be read: <underlying>" (also what()).
#pragma once

#include <exception>
#include <string>

namespace halvard::recordings {

class RecordingError : public std::exception {
 public:
  enum class Kind {
    kUnreadableMetadata = 1,  // "metadata.json" cannot be read or decoded
    kUnreadableEvents,        // a mouse-move or mouse-click file exists but cannot be read
  };

  static RecordingError unreadableMetadata(std::string path, std::string underlying);
  static RecordingError unreadableEvents(std::string path, std::string underlying);

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::string& underlying() const { return underlying_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  RecordingError(Kind kind, std::string path, std::string underlying);

  Kind kind_;
  std::string path_;
  std::string underlying_;
  std::string description_;
};

}  // namespace halvard::recordings
