// CABAC engine: initialisation, terminate, Exp-Golomb bypass bins and flushing.
#include "cabac.h"

#include <algorithm>

namespace video_encoder::cabac {

Cabac::Cabac(uint8_t slice_kind, int qp) {
  out.reserve(65536);
  const int8_t(*table)[2] = slice_kind == 2 ? kInitI : kInitIdc0;
  const int q = std::clamp(qp, 0, 51);
  for (int i = 0; i < kContexts; ++i) {
    const int pre = std::clamp(((table[i][0] * q) >> 4) + table[i][1], 1, 126);
    // The state sits above the most probable symbol in bit 0: pre 63 packs to 0, 64 to 1, 126 to
    // 125.
    ctx[i] = static_cast<uint8_t>(pre <= 63 ? (63 - pre) << 1 : ((pre - 64) << 1) | 1);
  }
}

void Cabac::emit(uint32_t x) {
  if ((x & 0xFF) == 0xFF) {
    // A later carry would ripple through 0xFF, so such bytes are only counted until another value
    // settles them.
    ++outstanding;
    return;
  }
  // With cache 0x12 and two outstanding, x = 0x134 writes 13 00 00 and holds back 34.
  const uint32_t carry = x >> 8;
  if (cache >= 0) out.push_back(static_cast<uint8_t>(cache + carry));
  const uint8_t fill = static_cast<uint8_t>(carry - 1);  // 0xFF without a carry, 0x00 with one
  out.insert(out.end(), outstanding, fill);
  outstanding = 0;
  cache = static_cast<int32_t>(x & 0xFF);
}

void Cabac::terminate(int bin) {
  if (counting) {
    cost += bin ? 1792 : 1;
    return;
  }
  range -= 2;
  if (!bin) {
    if (range < 256) renorm();
    return;
  }
  low += range;
  // The final interval is 2 wide; seven doublings bring it to 256.
  range = 256;
  low <<= 7;
  queue += 7;
  put_byte();
  flush();
}

// Value 5 with k = 0 gives prefix 110, then remainder 2 as 10.
void Cabac::eg_bypass(uint32_t value, uint32_t k) {
  while (k < 32 && value >= (1u << k)) {
    encode_bypass(1);
    value -= 1u << k;
    ++k;
  }
  encode_bypass(0);
  while (k-- > 0) encode_bypass((value >> k) & 1);
}

void Cabac::flush() {
  // The last bit coded is this 1, which doubles as the RBSP stop bit.
  low = ((low >> 8) << 11) | 0x400;
  queue += 3;
  put_byte();
  if (queue + 8 > 0) {
    // Zeros fill the last byte: at queue -5, five join three waiting bits.
    low <<= -queue;
    const uint32_t x = low >> 10;
    low &= 0x3FF;
    queue = -8;
    emit(x);
  }
  if (cache >= 0) out.push_back(static_cast<uint8_t>(cache));
  out.insert(out.end(), outstanding, 0xFF);
  outstanding = 0;
  cache = -1;
}

}  // namespace video_encoder::cabac
