/*
 * Builds the error's message once, at construction: a mix detail stands alone, while an unreadable
 * path or a mux failure gets a fixed lead-in.
 */
#include "halvard/audio_composition/AudioCompositionError.h"

namespace halvard::audio_composition {

AudioCompositionError::AudioCompositionError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)) {
  switch (kind_) {
    case Kind::mix:
      message_ = detail_;
      break;
    case Kind::unreadable:
      message_ = "Cannot read the audio of " + detail_;
      break;
    case Kind::muxFailed:
      message_ = "Putting the audio beside the video failed: " + detail_;
      break;
  }
}

}  // namespace halvard::audio_composition
