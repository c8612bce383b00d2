/*
 * Builds the whole message once, at construction, so message() and what() give the same text and
 * what() can return a pointer into the stored string.
 */
#include "halvard/pro_res_encoding/ProResEncodingError.h"

namespace halvard::pro_res_encoding {

ProResEncodingError::ProResEncodingError(Kind kind, std::string text) : kind_(kind) {
  switch (kind_) {
    case Kind::kWriter:
      message_ = "Writing the ProRes movie failed: " + text;
      break;
    case Kind::kUnexpectedFrame:
      message_ = "A frame does not fit the movie: " + text;
      break;
    case Kind::kInvalidJob:
      message_ = std::move(text);
      break;
  }
}

}  // namespace halvard::pro_res_encoding
