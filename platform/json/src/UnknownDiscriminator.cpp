/*
 * Wraps a decoding error with a field name and its value, and composes the message once, during
 * construction.
 */
#include <platform/json/TypeDiscriminated.h>

#include <utility>

namespace platform::json {

UnknownDiscriminator::UnknownDiscriminator(Error underlyingError, std::string field,
                                           std::string value)
    : underlyingError_(std::move(underlyingError)),
      field_(std::move(field)),
      value_(std::move(value)) {
  // Built from the members because the parameters have already been moved from.
  what_ = "Unknown ." + field_ + " '" + value_ + "' decoded";
  if (underlyingError_.kind() == Error::Kind::kDataCorrupted) {
    what_ += " at path: " + pathText(underlyingError_.codingPath());
  }
}

}  // namespace platform::json
