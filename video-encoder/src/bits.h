// bits::BitWriter: the bit sink of the H.264 bitstream (RBSP writer with Exp-Golomb codes), and
// the NAL-unit helpers that escape an RBSP into an Annex B byte stream.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace video_encoder::bits {

class BitWriter {
 public:
  explicit BitWriter(size_t reserve = 256) { out_.reserve(reserve); }

  // Appends the low n bits of value, most significant first; 1 <= n <= 64.
  void put(uint32_t n, uint64_t value) {
    if (n == 0 || n > 64) std::abort();
    if (n < 64) value &= (uint64_t{1} << n) - 1;
    if (n < free_) {
      free_ -= n;
      acc_ |= value << free_;
      return;
    }
    const uint32_t rest = n - free_;
    acc_ |= rest == 64 ? 0 : (value >> rest);
    flush_acc();
    if (rest > 0) {
      free_ = 64 - rest;
      acc_ = value << free_;
    }
  }
  void put_bit(bool b) { put(1, b ? 1 : 0); }

  // Exp-Golomb ue(v) for any 32-bit codeNum (ITU-T H.264 clause 9.1).
  void ue(uint32_t code_num) {
    const uint64_t v = uint64_t{code_num} + 1;
    const uint32_t len = 64 - static_cast<uint32_t>(__builtin_clzll(v));  // bits of v
    if (code_num < 0xFFFF) {
      put(2 * len - 1, v);
    } else {
      put(len - 1, 0);
      put(len, v);
    }
  }
  // se(v): k > 0 maps to 2k - 1, k <= 0 to -2k (clause 9.1.1).
  void se(int32_t k) {
    const int64_t kk = k;
    ue(static_cast<uint32_t>(kk > 0 ? 2 * kk - 1 : -2 * kk));
  }

  // Stop bit 1, then zero bits up to the next byte boundary.
  void rbsp_trailing();
  // Moves the complete pending bytes to the output, then appends bytes unchanged. Only for a
  // byte-aligned writer.
  void put_bytes(std::span<const uint8_t> bytes);

  // Number of bits written so far.
  uint64_t bit_count() const { return out_.size() * 8 + (64 - free_); }
  bool byte_aligned() const { return (free_ % 8) == 0; }
  // The completed bytes (call put_bytes({}) first to move the pending whole bytes).
  const std::vector<uint8_t>& bytes() const { return out_; }
  std::vector<uint8_t>& mutable_bytes() { return out_; }
  uint32_t free_bits() const { return free_; }

 private:
  void flush_acc() {
    for (int i = 7; i >= 0; --i) out_.push_back(static_cast<uint8_t>(acc_ >> (8 * i)));
    acc_ = 0;
    free_ = 64;
  }

  std::vector<uint8_t> out_;
  uint64_t acc_ = 0;
  uint32_t free_ = 64;
};

// Appends rbsp to dst, inserting emulation_prevention_three_byte (0x03) after every two zero
// bytes that are followed by a byte in 0x00..0x03.
void escape_into(std::vector<uint8_t>& dst, std::span<const uint8_t> rbsp);

// Finishes writer's RBSP (trailing bits) and appends it to dst as one Annex B NAL unit: start
// code 00 00 00 01, the header byte, the escaped payload.
void write_nal(std::vector<uint8_t>& dst, uint8_t header_byte, BitWriter& writer);

}  // namespace video_encoder::bits
