// GifFileOutput: a GifOutput over an open file descriptor that the caller owns.
#pragma once

#include "gif_encoder/GifOutput.h"

namespace halvard::gif {

// Never closes, synchronises or repositions the descriptor.
class GifFileOutput : public GifOutput {
 public:
  explicit GifFileOutput(int fd) : fd_(fd) {}
  void write(std::span<const uint8_t> bytes) override;

 private:
  int fd_;
};

}  // namespace halvard::gif
