// PlatformError: the media platform's error, a domain, a code and a description, with at most
// one underlying error.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace platform::media {

// Thrown by platform_media and kept by readers and writers as their sticky `error()`.
// Domains in use: "posix" (file access; code is errno), "ffmpeg" (libav*; code is the AVERROR
// value) and "media" (this layer's own refusals; code is one of the kCode values below).
class PlatformError : public std::runtime_error {
 public:
  static constexpr int kCodeUnsupported = 1;
  static constexpr int kCodeInvalidArgument = 2;
  static constexpr int kCodeCancelled = 3;
  static constexpr int kCodeState = 4;

  PlatformError(std::string domain, int code, std::string description,
                std::shared_ptr<const PlatformError> underlying = nullptr);

  const std::string& domain() const noexcept { return domain_; }
  int code() const noexcept { return code_; }
  // The text for users (what() gives the same).
  const std::string& localizedDescription() const noexcept { return description_; }
  const std::shared_ptr<const PlatformError>& underlying() const noexcept { return underlying_; }

  // An errno failure on `path`: "<path>: <strerror>".
  static PlatformError posix(int err, const std::string& path);
  // A libav* failure: "<what>: <av_strerror>".
  static PlatformError ffmpeg(int averror, const std::string& what);
  static PlatformError media(int code, std::string description);

 private:
  std::string domain_;
  int code_;
  std::string description_;
  std::shared_ptr<const PlatformError> underlying_;
};

}  // namespace platform::media
