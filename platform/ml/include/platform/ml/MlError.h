// MlError: a failure of the machine-learning runtime layer (unreadable model, bad features).
#pragma once

#include <stdexcept>
#include <string>

namespace platform::ml {

class MlError : public std::runtime_error {
 public:
  explicit MlError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace platform::ml
