// MediaError: the error of the media readers, one of six cases, each with its fixed text.
#pragma once

#include <exception>
#include <string>

namespace halvard::media {

// Thrown by the readers of this module. The description is the whole message.
class MediaError : public std::exception {
 public:
  enum class Kind {
    notAnFMP4Playlist = 1,
    emptyPlaylist,
    noVideoTrack,
    noAudioTrack,
    unreadable,
    unwritable,
  };

  static MediaError notAnFMP4Playlist(std::string path);
  static MediaError emptyPlaylist(std::string path);
  static MediaError noVideoTrack(std::string path);
  static MediaError noAudioTrack(std::string path);
  static MediaError unreadable(std::string path, std::string underlying);
  // unreadable, the path told once where the reason starts with it ("<path>: No such file").
  static MediaError unreadableFile(std::string path, std::string reason);
  static MediaError unwritable(std::string text);

  Kind kind() const noexcept { return kind_; }
  // The file's path (empty for unwritable).
  const std::string& path() const noexcept { return path_; }
  // The reason of unreadable, the text of unwritable; empty otherwise.
  const std::string& underlying() const noexcept { return underlying_; }
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const MediaError& other) const {
    return kind_ == other.kind_ && path_ == other.path_ && underlying_ == other.underlying_;
  }

 private:
  MediaError(Kind kind, std::string path, std::string underlying);

  Kind kind_;
  std::string path_;
  std::string underlying_;
  std::string description_;
};

}  // namespace halvard::media
