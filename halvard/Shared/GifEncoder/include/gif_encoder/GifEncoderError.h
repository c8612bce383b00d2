// GifEncoderError: the error of the GIF encoder, one kind per way it can fail.
#pragma once

#include <stdexcept>
#include <string>

namespace halvard::gif {

class GifEncoderError : public std::runtime_error {
 public:
  enum class Kind {
    invalidFrameRate = 1,  // not finite, or below 100/65535 (frames longer than 655.35 s)
    invalidSize,           // a frame size a GIF cannot hold
    invalidPalette,        // no colours, or more than 255
    emptyPaletteSample,    // the palette sampler saw no pixels
    writeFailed,           // the output refused bytes
  };

  GifEncoderError(Kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}

  Kind kind() const { return kind_; }

  static GifEncoderError invalidFrameRate(double framesPerSecond);
  static GifEncoderError invalidSize(int width, int height);
  static GifEncoderError invalidPalette(int colorCount);
  static GifEncoderError emptyPaletteSample();
  static GifEncoderError writeFailed(const std::string& detail);

 private:
  Kind kind_;
};

}  // namespace halvard::gif
