// RBSP trailing bits, byte flushing, emulation prevention and NAL framing.
#include "bits.h"

#include <cstring>

namespace video_encoder::bits {

void BitWriter::rbsp_trailing() {
  put(1, 1);
  if (free_ == 64) return;
  if (free_ < 8) {
    flush_acc();
    return;
  }
  free_ &= ~7u;  // the bits below are already zero
  if (free_ == 0) flush_acc();
}

void BitWriter::put_bytes(std::span<const uint8_t> bytes) {
  const uint32_t pending = (64 - free_) / 8;
  for (uint32_t i = 0; i < pending; ++i) out_.push_back(static_cast<uint8_t>(acc_ >> (56 - 8 * i)));
  acc_ = 0;
  free_ = 64;
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void escape_into(std::vector<uint8_t>& dst, std::span<const uint8_t> rbsp) {
  const uint8_t* p = rbsp.data();
  const size_t n = rbsp.size();
  size_t run_start = 0;
  int zeros = 0;
  size_t i = 0;
  while (i < n) {
    // Two non-zero bytes in a row cannot end or start a zero pair.
    if (zeros == 0 && i + 1 < n && p[i] != 0 && p[i + 1] != 0) {
      i += 2;
      continue;
    }
    const uint8_t b = p[i];
    if (zeros >= 2 && b <= 3) {
      dst.insert(dst.end(), p + run_start, p + i);
      dst.push_back(3);
      run_start = i;
      zeros = 0;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    ++i;
  }
  dst.insert(dst.end(), p + run_start, p + n);
}

void write_nal(std::vector<uint8_t>& dst, uint8_t header_byte, BitWriter& writer) {
  writer.rbsp_trailing();
  writer.put_bytes({});
  const std::vector<uint8_t>& rbsp = writer.bytes();
  dst.reserve(dst.size() + rbsp.size() + rbsp.size() / 64 + 8 + 5);
  const uint8_t head[5] = {0, 0, 0, 1, header_byte};
  dst.insert(dst.end(), head, head + 5);
  escape_into(dst, rbsp);
}

}  // namespace video_encoder::bits
