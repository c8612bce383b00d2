// CodeWriter: packs variable-length LZW codes LSB first into GIF data sub-blocks.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace halvard::gif {

// One per encoded image; appends to the output it is given.
class CodeWriter {
 public:
  void write(uint32_t code, int size, std::vector<uint8_t>& out) {
    bitBuffer_ |= static_cast<uint64_t>(code) << bitCount_;
    bitCount_ += size;
    while (bitCount_ >= 8) {
      block_[blockLength_++] = static_cast<uint8_t>(bitBuffer_);
      if (blockLength_ == 255) {
        out.push_back(255);
        out.insert(out.end(), block_.begin(), block_.end());
        blockLength_ = 0;
      }
      bitBuffer_ >>= 8;
      bitCount_ -= 8;
    }
  }
  // Writes the last partial byte, the last sub-block and the block terminator.
  void finish(std::vector<uint8_t>& out);

 private:
  void flushBlock(std::vector<uint8_t>& out);

  uint64_t bitBuffer_ = 0;
  int bitCount_ = 0;
  std::array<uint8_t, 255> block_{};
  int blockLength_ = 0;
};

}  // namespace halvard::gif
