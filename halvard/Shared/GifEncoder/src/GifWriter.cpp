/*
 * Builds a GIF89a byte stream in memory: the constructor writes the header, the 256-entry global
 * colour table and an optional loop block, and appendFrame adds one image at a time. Bytes collect
 * in bytes_ until drain hands them over, so a long animation can be passed on piece by piece. The
 * pieces joined in order form the file, and finish must come last because it writes the trailer.
 */
#include "gif_encoder/GifWriter.h"

#include <algorithm>

namespace halvard::gif {

GifWriter::GifWriter(int width, int height, const Palette& palette, bool loops) {
  // Header 13 bytes, colour table 768 and loop block 19 add up to exactly 800.
  bytes_.reserve(800);
  static constexpr uint8_t kSignature[] = {'G', 'I', 'F', '8', '9', 'a'};
  bytes_.insert(bytes_.end(), std::begin(kSignature), std::end(kSignature));
  appendUInt16(width);
  appendUInt16(height);
  bytes_.push_back(0xF7);  // global table of 256 entries, 8-bit colour resolution
  bytes_.push_back(0);     // background colour index
  bytes_.push_back(0);     // no pixel aspect ratio
  const int colors = std::min(palette.count(), 256);
  // The header promises 256 entries, so a shorter palette is padded with black; otherwise the
  // bytes that follow would be read as colours.
  for (int i = 0; i < 256; ++i) {
    if (i < colors) {
      const Rgb& c = palette.colors()[i];
      bytes_.insert(bytes_.end(), c.begin(), c.end());
    } else {
      bytes_.insert(bytes_.end(), 3, 0);
    }
  }
  if (loops) {
    static constexpr uint8_t kLoop[] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                                        'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
    bytes_.insert(bytes_.end(), std::begin(kLoop), std::end(kLoop));
  }
}

// Writes the low byte first, as GIF requires: 500 (0x01F4) becomes F4 01. Bits above the low 16
// are dropped.
void GifWriter::appendUInt16(int64_t value) {
  bytes_.push_back(static_cast<uint8_t>(value & 0xFF));
  bytes_.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void GifWriter::appendFrame(int left, int top, int width, int height, int64_t delayCentiseconds,
                            bool usesTransparency, std::span<const uint8_t> imageData) {
  bytes_.push_back(0x21);
  bytes_.push_back(0xF9);
  bytes_.push_back(0x04);
  bytes_.push_back(usesTransparency ? 0x05 : 0x04);  // disposal 1: leave the frame in place
  appendUInt16(delayCentiseconds);
  // Written in either case because the block has a fixed size; it takes effect only when the flag
  // bit above is set.
  bytes_.push_back(kTransparentIndex);
  bytes_.push_back(0x00);

  bytes_.push_back(0x2C);
  appendUInt16(left);
  appendUInt16(top);
  appendUInt16(width);
  appendUInt16(height);
  bytes_.push_back(0x00);  // no local colour table, not interlaced
  // Copied as is, so it must already start with the minimum code size byte, as the output of
  // LzwEncoder::encode does.
  bytes_.insert(bytes_.end(), imageData.begin(), imageData.end());
}

std::vector<uint8_t> GifWriter::drain() {
  std::vector<uint8_t> out(bytes_.begin(), bytes_.end());
  bytes_.clear();
  return out;
}

std::vector<uint8_t> GifWriter::finish() {
  bytes_.push_back(0x3B);
  return drain();
}

}  // namespace halvard::gif
