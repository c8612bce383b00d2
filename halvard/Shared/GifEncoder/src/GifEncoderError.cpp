/*
 * Builds the encoder's errors, pairing each kind with a readable message, so a caller can branch
 * on kind() and show what(). Messages about a refused argument quote its value.
 */
#include "gif_encoder/GifEncoderError.h"

#include <sstream>

namespace halvard::gif {

GifEncoderError GifEncoderError::invalidFrameRate(double framesPerSecond) {
  std::ostringstream text;
  // The stream prints six significant digits by default, so a rate a hair below the limit can look
  // equal to it in the message.
  text << "The GIF frame rate must be a finite number of frames per second of at least 100/65535 "
          "(a frame of 655.35 s, the longest a GIF shows), not "
       << framesPerSecond << ".";
  return {Kind::invalidFrameRate, text.str()};
}

GifEncoderError GifEncoderError::invalidSize(int width, int height) {
  std::ostringstream text;
  text << "A GIF must be 1 to 65535 pixels wide and high, not " << width << "x" << height << ".";
  return {Kind::invalidSize, text.str()};
}

GifEncoderError GifEncoderError::invalidPalette(int colorCount) {
  std::ostringstream text;
  text << "A GIF palette needs 1 to 255 colours, not " << colorCount << ".";
  return {Kind::invalidPalette, text.str()};
}

GifEncoderError GifEncoderError::emptyPaletteSample() {
  return {Kind::emptyPaletteSample,
          "No pixels were sampled for the GIF palette, so no palette can be made."};
}

// The detail is appended as given and should say why the output refused the bytes.
GifEncoderError GifEncoderError::writeFailed(const std::string& detail) {
  return {Kind::writeFailed, "Writing the GIF failed: " + detail};
}

}  // namespace halvard::gif
