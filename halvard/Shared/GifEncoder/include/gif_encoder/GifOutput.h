// GifOutput: where a GIF stream encoder writes its bytes.
#pragma once

#include <cstdint>
#include <span>

namespace halvard::gif {

class GifOutput {
 public:
  virtual ~GifOutput() = default;
  // Writes all the bytes or throws (GifEncoderError of kind writeFailed for files).
  virtual void write(std::span<const uint8_t> bytes) = 0;
};

}  // namespace halvard::gif
