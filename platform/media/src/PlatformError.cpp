/*
 * Builds errors that carry a domain, a code and a description, with one factory for each source of
 * codes. The system and FFmpeg factories append the text for the code to the caller's context.
 */
#include "platform/media/PlatformError.h"

#include <cstring>

#include "LibAv.h"

namespace platform::media {

// The base class copies the description before the member takes it by move, so both hold the text.
PlatformError::PlatformError(std::string domain, int code, std::string description,
                             std::shared_ptr<const PlatformError> underlying)
    : std::runtime_error(description),
      domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)),
      underlying_(std::move(underlying)) {}

PlatformError PlatformError::posix(int err, const std::string& path) {
  return PlatformError("posix", err, path + ": " + std::strerror(err));
}

PlatformError PlatformError::ffmpeg(int averror, const std::string& what) {
  return PlatformError("ffmpeg", averror, what + ": " + detail::avErrorText(averror));
}

PlatformError PlatformError::media(int code, std::string description) {
  return PlatformError("media", code, std::move(description));
}

}  // namespace platform::media
