// SpeechError: a failure of the speech layer (a model that cannot be read or installed, a
// recognizer that cannot start), with its description.
#pragma once

#include <stdexcept>

namespace platform::speech {

class SpeechError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace platform::speech
