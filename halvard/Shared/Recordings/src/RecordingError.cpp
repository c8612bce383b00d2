/*
 * Builds both kinds of error through one private constructor, which composes the message once for
 * what() to return.
 */
#include <halvard/recordings/RecordingError.h>

#include <utility>

namespace halvard::recordings {

// The message is built from the members because the parameters are already moved from; this needs
// path_ and underlying_ declared before description_.
RecordingError::RecordingError(Kind kind, std::string path, std::string underlying)
    : kind_(kind),
      path_(std::move(path)),
      underlying_(std::move(underlying)),
      description_(path_ + " cannot be read: " + underlying_) {}

RecordingError RecordingError::unreadableMetadata(std::string path, std::string underlying) {
  return RecordingError(Kind::kUnreadableMetadata, std::move(path), std::move(underlying));
}

RecordingError RecordingError::unreadableEvents(std::string path, std::string underlying) {
  return RecordingError(Kind::kUnreadableEvents, std::move(path), std::move(underlying));
}

}  // namespace halvard::recordings
