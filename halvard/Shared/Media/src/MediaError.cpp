/*
 * Builds the errors of the media code: each factory fixes a kind and passes on a path, a reason or
 * both, and the constructor composes the description from them once.
 */
#include "halvard/media/MediaError.h"

namespace halvard::media {

MediaError::MediaError(Kind kind, std::string path, std::string underlying)
    : kind_(kind), path_(std::move(path)), underlying_(std::move(underlying)) {
  // The parameters have been moved from by now, so the text is built from the members. A new Kind
  // needs a case here to get a description.
  switch (kind_) {
    case Kind::notAnFMP4Playlist:
      description_ = path_ + " has no #EXT-X-MAP init segment";
      break;
    case Kind::emptyPlaylist:
      description_ = path_ + " lists no segments";
      break;
    case Kind::noVideoTrack:
      description_ = path_ + " has no video track";
      break;
    case Kind::noAudioTrack:
      description_ = path_ + " has no audio track";
      break;
    case Kind::unreadable:
      description_ = path_ + " cannot be read: " + underlying_;
      break;
    case Kind::unwritable:
      description_ = "Writing failed: " + underlying_;
      break;
  }
}

MediaError MediaError::notAnFMP4Playlist(std::string path) {
  return MediaError(Kind::notAnFMP4Playlist, std::move(path), {});
}
MediaError MediaError::emptyPlaylist(std::string path) {
  return MediaError(Kind::emptyPlaylist, std::move(path), {});
}
MediaError MediaError::noVideoTrack(std::string path) {
  return MediaError(Kind::noVideoTrack, std::move(path), {});
}
MediaError MediaError::noAudioTrack(std::string path) {
  return MediaError(Kind::noAudioTrack, std::move(path), {});
}
MediaError MediaError::unreadable(std::string path, std::string underlying) {
  return MediaError(Kind::unreadable, std::move(path), std::move(underlying));
}
MediaError MediaError::unreadableFile(std::string path, std::string reason) {
  // Platform reasons may already start with the path, as those of platformFileError do. For
  // "/a.mp4", the reason "/a.mp4: gone" is cut to "gone", so the description names the path once.
  if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
  return unreadable(std::move(path), std::move(reason));
}
MediaError MediaError::unwritable(std::string text) {
  // The path stays empty, since the description of this kind does not use it.
  return MediaError(Kind::unwritable, {}, std::move(text));
}

}  // namespace halvard::media
