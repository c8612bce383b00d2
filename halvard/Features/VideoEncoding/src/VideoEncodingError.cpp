/*
 * Composes the message once, at construction: the kind picks a fixed prefix for the text, and a
 * configuration error shows its text bare.
 */
#include "halvard/video_encoding/VideoEncodingError.h"

namespace halvard::video_encoding {

VideoEncodingError::VideoEncodingError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)) {
  switch (kind_) {
    case Kind::kConfiguration:
      message_ = text_;
      break;
    case Kind::kEncoder:
      message_ = "Encoding the video failed: " + text_;
      break;
    case Kind::kUnexpectedFrame:
      message_ = "A frame does not fit the video: " + text_;
      break;
  }
}

}  // namespace halvard::video_encoding
