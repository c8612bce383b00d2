// AudioPlaybackError: the error the audioPlayback group reports to the application.
#pragma once

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::audio_playback {

// Name "AudioPlaybackError". noPlayer: "No audio player <id>"; mix: a mixing failure's own text.
class AudioPlaybackError : public native_bridge::JSConvertibleError {
 public:
  enum class Kind { noPlayer = 1, mix };

  static AudioPlaybackError noPlayer(const std::string& id) {
    return AudioPlaybackError(Kind::noPlayer, "No audio player " + id);
  }
  static AudioPlaybackError mix(std::string text) {
    return AudioPlaybackError(Kind::mix, std::move(text));
  }

  Kind kind() const noexcept { return kind_; }
  std::string name() const override { return "AudioPlaybackError"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  AudioPlaybackError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace halvard::audio_playback
