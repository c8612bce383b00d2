// GifWriter: the GIF89a byte layout around LZW image data (header, colour table, frames, trailer).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gif_encoder/Palette.h"

namespace halvard::gif {

// Collects bytes in memory; the caller takes them with drain() and finish() and writes them out in
// order. 16-bit fields hold the low 16 bits of the values passed. One thread at a time.
class GifWriter {
 public:
  static constexpr uint8_t kTransparentIndex = 255;

  // Header, logical screen descriptor and a 256-entry global colour table (unused entries black);
  // with loops, the application extension that repeats the animation forever.
  GifWriter(int width, int height, const Palette& palette, bool loops);

  // Graphic control extension (disposal "leave in place", transparent index 255) and image
  // descriptor, then the image data as given.
  void appendFrame(int left, int top, int width, int height, int64_t delayCentiseconds,
                   bool usesTransparency, std::span<const uint8_t> imageData);
  std::vector<uint8_t> drain();
  // Appends the trailer and returns everything not yet drained.
  std::vector<uint8_t> finish();

  size_t pendingSize() const { return bytes_.size(); }

 private:
  void appendUInt16(int64_t value);

  std::vector<uint8_t> bytes_;
};

}  // namespace halvard::gif
