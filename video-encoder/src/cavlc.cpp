// CAVLC residual block writer.
#include "cavlc.h"

#include <cstdlib>

#include "cavlc_tables.h"

namespace video_encoder::cavlc {
namespace {

// Does not handle nC -1, which would land in class 0, so write_coeff_token branches to the chroma
// DC tables first.
int nc_class(int nC) { return nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3; }

}  // namespace

void write_coeff_token(bits::BitWriter& w, int nC, int total, int t1) {
  if (total < 0 || total > 16 || t1 < 0 || t1 > 3) std::abort();
  if (t1 > total) return;
  if (nC == -1) {
    if (total > 4) std::abort();
    w.put(kChromaDcTokenLen[total][t1], kChromaDcTokenCode[total][t1]);
    return;
  }
  const int c = nc_class(nC);
  w.put(kCoeffTokenLen[c][total][t1], kCoeffTokenCode[c][total][t1]);
}

void write_escape(bits::BitWriter& w, uint32_t value) {
  if (value < 4096) {
    w.put(16, 1);  // fifteen zeros and the 1 of level_prefix 15
    w.put(12, value);
    return;
  }
  // Prefix 15 + i carries a 12 + i bit suffix, and i = 1 covers 4096 to 12287. For 5000 that is 16
  // zeros, a 1, then 904 in 13 bits.
  uint32_t i = 1;
  while (uint64_t{value} >= (uint64_t{1} << (13 + i)) - 4096) ++i;
  w.put(15 + i, 0);
  w.put(1, 1);
  w.put(12 + i, uint64_t{value} - (uint64_t{1} << (12 + i)) + 4096);
}

uint8_t write_residual_block(bits::BitWriter& w, std::span<int16_t> coefs, int nC,
                             Escapes escapes) {
  const int count = static_cast<int>(coefs.size());
  if (count != 4 && count != 15 && count != 16) std::abort();
  if (nC == -1 && count != 4) std::abort();
  int last = count - 1;
  while (last >= 0 && coefs[last] == 0) --last;
  if (last < 0) {
    write_coeff_token(w, nC, 0, 0);
    return 0;
  }
  // Levels from the last one down, with the zeros below each up to the next level.
  int16_t* level_ptr[16];
  int runs[16];
  int total = 0;
  // Coefficients 0, 3, 0, 0, -1 give levels -1 and 3 with runs 2 and 1, so total is 2 and
  // total_zeros is 3.
  for (int i = last; i >= 0;) {
    level_ptr[total] = &coefs[i];
    int j = i - 1;
    while (j >= 0 && coefs[j] == 0) --j;
    runs[total] = i - 1 - j;
    ++total;
    i = j;
  }
  const int total_zeros = last + 1 - total;
  int t1 = 0;
  while (t1 < total && t1 < 3 && (*level_ptr[t1] == 1 || *level_ptr[t1] == -1)) ++t1;

  write_coeff_token(w, nC, total, t1);
  for (int k = 0; k < t1; ++k) w.put_bit(*level_ptr[k] < 0);

  int suffix_length = (total > 10 && t1 < 3) ? 1 : 0;
  for (int k = t1; k < total; ++k) {
    int32_t v = *level_ptr[k];
    // With fewer than three trailing ones, the next level cannot be 1 or -1, or it would have been
    // counted with them. Its two codes are free, so the rest move down by 2: level 3 goes from
    // code 4 to 2.
    const int32_t adjust = (k == t1 && t1 < 3) ? 2 : 0;
    if (escapes == Escapes::kPrefix15) {
      // Largest levelCode that level_prefix 15 can carry in this context.
      const int32_t max_code = (suffix_length == 0 ? 30 : (15 << suffix_length)) + 4095;
      // These limits invert the level_code formula below. At suffix_length 0 without adjust,
      // max_code is 4125 and both limits are 2063.
      const int32_t max_pos = (max_code + 2 + adjust) / 2;
      const int32_t max_neg = (max_code + 1 + adjust) / 2;
      if (v > max_pos || -v > max_neg) {
        v = v > 0 ? max_pos : -max_neg;
        *level_ptr[k] = static_cast<int16_t>(v);
      }
    }
    // Positive levels take even codes and negative ones odd: 1, -1, 2 become 0, 1, 2 before
    // adjust.
    uint32_t level_code = static_cast<uint32_t>(v > 0 ? 2 * v - 2 : -2 * v - 1) - adjust;
    if (suffix_length == 0) {
      if (level_code < 14) {
        w.put(level_code + 1, 1);
      } else if (level_code < 30) {
        w.put(15, 1);
        w.put(4, level_code - 14);
      } else {
        write_escape(w, level_code - 30);
      }
    } else {
      if (level_code < (15u << suffix_length)) {
        w.put((level_code >> suffix_length) + 1, 1);
        w.put(static_cast<uint32_t>(suffix_length), level_code & ((1u << suffix_length) - 1));
      } else {
        write_escape(w, level_code - (15u << suffix_length));
      }
    }
    // This must precede the threshold test, so that a first level of 5 takes suffix_length from 0
    // through 1 to 2.
    if (suffix_length == 0) suffix_length = 1;
    if (std::abs(v) > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
  }

  // A full block has no zeros to signal, and the tables have no row for it.
  if (total < count) {
    if (nC == -1) {
      w.put(kChromaDcTotalZerosLen[total - 1][total_zeros],
            kChromaDcTotalZerosCode[total - 1][total_zeros]);
    } else {
      w.put(kTotalZerosLen[total - 1][total_zeros], kTotalZerosCode[total - 1][total_zeros]);
    }
  }
  int zeros_left = total_zeros;
  // The run below the lowest level is not written, since it equals whatever remains in zeros_left.
  for (int k = 0; k < total - 1 && zeros_left > 0; ++k) {
    const int row = (zeros_left < 7 ? zeros_left : 7) - 1;
    const int run = runs[k];
    if (kRunBeforeLen[row][run] == 0) std::abort();
    w.put(kRunBeforeLen[row][run], kRunBeforeCode[row][run]);
    zeros_left -= run;
  }
  return static_cast<uint8_t>(total);
}

}  // namespace video_encoder::cavlc
