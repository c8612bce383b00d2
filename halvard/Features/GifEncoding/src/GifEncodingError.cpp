/*
 * Builds the readable message once, at construction, by joining a prefix chosen by the error kind
 * to the caller's detail, a path or a reason.
 */
#include "halvard/gif_encoding/GifEncodingError.h"

namespace halvard::gif_encoding {

GifEncodingError::GifEncodingError(Kind kind, const std::string& text) : kind_(kind) {
  switch (kind_) {
    case Kind::kCannotWrite:
      message_ = "Cannot write " + text;
      break;
    case Kind::kUnexpectedFrame:
      message_ = "A frame does not fit the GIF: " + text;
      break;
    case Kind::kInvalidJob:
      message_ = "The GIF job is not valid: " + text;
      break;
  }
}

}  // namespace halvard::gif_encoding
