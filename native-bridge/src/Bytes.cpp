/*
 * Carries raw bytes through JSON as Base64 text in a tagged value. Encoding turns three bytes at a
 * time into two table entries of two characters each, then finishes one or two leftover bytes
 * singly. Decoding looks up one character at a time and accepts only padded, canonical text.
 */
#include <native_bridge/Bytes.h>

#include <array>
#include <bit>
#include <cstring>

#include <native_bridge/TaggedValue.h>

namespace native_bridge {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeReverse() {
  std::array<std::int8_t, 256> table{};
  // Marks characters outside the alphabet; 0 cannot, as it is the value of 'A'. '=' stays -1 too,
  // so padding anywhere but at the end is refused.
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = std::int8_t(i);
  return table;
}
constexpr std::array<std::int8_t, 256> kReverse = makeReverse();
}  // namespace

namespace {
// Two Base64 characters for every 12-bit group.
struct PairTable {
  std::array<std::uint16_t, 4096> pairs{};
  PairTable() {
    for (unsigned i = 0; i < 4096; ++i) {
      unsigned char a = static_cast<unsigned char>(kAlphabet[i >> 6]);
      unsigned char b = static_cast<unsigned char>(kAlphabet[i & 63]);
      pairs[i] = static_cast<std::uint16_t>(a | (b << 8));  // in memory order a, b
    }
  }
};
}  // namespace

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
  static const PairTable table;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The '=' fill leaves
  // the padding in place after a short tail.
  std::string out((size + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    std::uint32_t n = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) |
                      std::uint32_t(data[i + 2]);
    // For "Man", n is 0x4D616E: the upper half 0x4D6 gives "TW", the lower half 0x16E gives "Fu".
    std::uint16_t high = table.pairs[n >> 12];
    std::uint16_t low = table.pairs[n & 0xFFF];
    std::memcpy(o, &high, 2);
    std::memcpy(o + 2, &low, 2);
    o += 4;
  }
  if (i < size) {
    std::uint32_t n = std::uint32_t(data[i]) << 16;
    if (i + 1 < size) n |= std::uint32_t(data[i + 1]) << 8;
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    if (i + 1 < size) *o++ = kAlphabet[(n >> 6) & 63];
  }
  return out;
}

// On false, out may hold the bytes decoded before the failure.
bool base64Decode(std::string_view text, std::vector<std::uint8_t>& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  // Non-empty text has at least 4 characters here, so size() - 2 stays in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  out.reserve(text.size() / 4 * 3);
  std::size_t end = text.size() - padding;
  std::uint32_t n = 0;
  int bits = 0;
  for (std::size_t i = 0; i < end; ++i) {
    std::int8_t v = kReverse[static_cast<unsigned char>(text[i])];
    if (v < 0) return false;
    // n is never cleared: older bits shift out at the top, and at most the low 12 are read.
    n = (n << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(std::uint8_t((n >> bits) & 0xFF));
    }
  }
  // Unused low bits of the last character must be zero (canonical text only).
  return (n & ((1u << bits) - 1)) == 0;
}

void decode(const platform::json::Decoder& decoder, Bytes& out) {
  auto payload = taggedContainer(decoder, "$$tellaric:bytes");
  std::string text = payload.decode<std::string>();
  if (!base64Decode(text, out.data)) throw decoder.dataCorruptedError("Invalid base64");
}

void encode(platform::json::Encoder& encoder, const Bytes& bytes) {
  auto payload = taggedContainer(encoder, "$$tellaric:bytes");
  payload.encode(base64Encode(bytes.data.data(), bytes.data.size()));
}

}  // namespace native_bridge
