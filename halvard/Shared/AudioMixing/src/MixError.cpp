/*
 * Builds each kind of mixing error through a named factory that composes the full message once, so
 * what() can return a pointer into the stored string.
 */
#include "halvard/audio_mixing/MixError.h"

namespace halvard::audio_mixing {

MixError::MixError(Kind kind, std::string path, std::string detail, std::string description)
    : kind_(kind),
      path_(std::move(path)),
      detail_(std::move(detail)),
      description_(std::move(description)) {}

MixError MixError::invalidSegment(std::string detail) {
  // Composed before `detail` is moved into the error below; afterwards its text could no longer be
  // relied on.
  std::string description = "Invalid audio segment: " + detail;
  return MixError(Kind::invalidSegment, "", std::move(detail), std::move(description));
}

MixError MixError::unreadable(std::string path, std::string reason) {
  // Needs both strings intact, so it also comes before the moves.
  std::string description = "Cannot read the audio of " + path + ": " + reason;
  return MixError(Kind::unreadable, std::move(path), std::move(reason), std::move(description));
}

MixError MixError::writeFailed(std::string detail) {
  std::string description = "Writing the mix failed: " + detail;
  return MixError(Kind::writeFailed, "", std::move(detail), std::move(description));
}

}  // namespace halvard::audio_mixing
