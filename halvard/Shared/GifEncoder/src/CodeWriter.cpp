/*
 * Ends an image's code stream: leftover bits go out as a zero-padded byte, then the partly filled
 * sub-block and the terminator.
 */
#include "CodeWriter.h"

namespace halvard::gif {

void CodeWriter::flushBlock(std::vector<uint8_t>& out) {
  // An empty block written here would put out a length byte of 0, which readers take as the
  // terminator.
  if (blockLength_ == 0) return;
  out.push_back(static_cast<uint8_t>(blockLength_));
  out.insert(out.end(), block_.begin(), block_.begin() + blockLength_);
  blockLength_ = 0;
}

void CodeWriter::finish(std::vector<uint8_t>& out) {
  if (bitCount_ > 0) {
    block_[blockLength_++] = static_cast<uint8_t>(bitBuffer_);
    bitBuffer_ = 0;
    bitCount_ = 0;
    if (blockLength_ == 255) flushBlock(out);
  }
  flushBlock(out);
  out.push_back(0);
}

}  // namespace halvard::gif
