// AudioCompositionError: the error an export's sound reports to the application.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::audio_composition {

// Name "AudioCompositionError". The message is the detail itself (mix: a mixing failure's own
// text), "Cannot read the audio of " + detail (unreadable), or "Putting the audio beside the
// video failed: " + detail (muxFailed).
class AudioCompositionError : public native_bridge::JSConvertibleError {
 public:
  enum class Kind { mix = 1, unreadable, muxFailed };

  static AudioCompositionError mix(std::string detail) {
    return AudioCompositionError(Kind::mix, std::move(detail));
  }
  static AudioCompositionError unreadable(std::string detail) {
    return AudioCompositionError(Kind::unreadable, std::move(detail));
  }
  static AudioCompositionError muxFailed(std::string detail) {
    return AudioCompositionError(Kind::muxFailed, std::move(detail));
  }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string name() const override { return "AudioCompositionError"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  AudioCompositionError(Kind kind, std::string detail);

  Kind kind_;
  std::string detail_;
  std::string message_;
};

}  // namespace halvard::audio_composition
