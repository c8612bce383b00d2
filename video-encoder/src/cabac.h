// cabac::Cabac: the binary arithmetic coder of CABAC slices (ITU-T H.264 clause 9.3.4), which also
// counts the cost of bins in 1/256 bit for rate decisions.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cabac_tables.h"

namespace video_encoder::cabac {

class Cabac {
 public:
  // Fresh engine for one slice: kind 2 (I) uses the I table, P and B the cabac_init_idc 0
  // table; qp is clamped to 0..51.
  Cabac(uint8_t slice_kind, int qp);

  void encode_decision(int i, int bin) {
    uint8_t s = ctx[i];
    if (s >= 128) std::abort();
    if (counting) {
      const Est e = EST[s][bin];
      cost += e.cost;
      ctx[i] = static_cast<uint8_t>(e.next);
      return;
    }
    const uint32_t lps = kRangeLps[s >> 1][(range >> 6) & 3];
    range -= lps;
    if (bin != (s & 1)) {
      low += range;
      range = lps;
      ctx[i] = kNextLps[s];
    } else {
      ctx[i] = kNextMps[s];
      if (range >= 256) return;
    }
    renorm();
  }

  void encode_bypass(int bin) {
    if (counting) {
      cost += 256;
      return;
    }
    low = (low << 1) + (bin ? range : 0);
    queue += 1;
    put_byte();
  }

  // end_of_slice_flag (and the I_PCM bin): bin 1 also flushes.
  void terminate(int bin);
  // The k-th order Exp-Golomb suffix in bypass bins (UEGk).
  void eg_bypass(uint32_t value, uint32_t k);
  // Ends the code after terminate(1): out is complete and byte-aligned.
  void flush();

  std::vector<uint8_t> out;
  uint32_t cost = 0;
  uint32_t budget = 0xFFFFFFFFu;
  uint32_t low = 0;
  uint32_t range = 510;
  int32_t queue = -9;
  uint32_t outstanding = 0;
  int32_t cache = -1;
  uint8_t ctx[kContexts];
  bool counting = false;

 private:
  void renorm() {
    const int shift = __builtin_clz(range) - 23;
    range <<= shift;
    low <<= shift;
    queue += shift;
    put_byte();
  }
  // Moves a finished byte out when one is ready, holding back 0xFF runs for a later carry.
  void put_byte() {
    if (queue < 0) return;
    const uint32_t x = low >> (queue + 10);
    low &= (0x400u << queue) - 1;
    queue -= 8;
    emit(x);
  }
  void emit(uint32_t x);
};

}  // namespace video_encoder::cabac
