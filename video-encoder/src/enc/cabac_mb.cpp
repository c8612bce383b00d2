// CABAC residual block coding.
#include "enc/cabac_mb.h"

#include <algorithm>
#include <cstdlib>

namespace video_encoder::enc::cabac_mb {
namespace {

// ctxIdxInc of the 8x8 significance and last flags by scanning position (Table 9-43, frame).
constexpr uint8_t kSig8x8[63] = {0,  1,  2,  3,  4,  5,  5,  4, 4,  3,  3,  4,  4,  4,  5, 5,
                                 4,  4,  4,  4,  3,  3,  6,  7, 7,  7,  8,  9,  10, 9,  8, 7,
                                 7,  6,  11, 12, 13, 11, 6,  7, 8,  9,  14, 10, 9,  8,  6, 11,
                                 12, 13, 11, 6,  9,  14, 10, 9, 11, 12, 13, 11, 14, 10, 12};
constexpr uint8_t kLast8x8[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                                  4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};
constexpr int kCatOffset[5] = {0, 15, 29, 44, 47};
constexpr int kCount[6] = {16, 15, 16, 4, 15, 64};
constexpr int kLevelOffset[5] = {0, 10, 20, 30, 39};

constexpr std::array<std::array<uint16_t, 64>, 6> make_tab(bool last) {
  std::array<std::array<uint16_t, 64>, 6> t{};
  for (int cat = 0; cat < 6; ++cat) {
    for (int pos = 0; pos < 64; ++pos) {
      int v = 0;
      if (cat == 5) {
        v = pos < 63 ? (last ? 417 + kLast8x8[pos] : 402 + kSig8x8[pos]) : 0;
      } else if (cat == 3) {
        v = (last ? 210 : 149) + std::min(pos, 2);
      } else if (pos < kCount[cat]) {
        v = (last ? 166 : 105) + kCatOffset[cat] + pos;
      }
      t[cat][pos] = static_cast<uint16_t>(v);
    }
  }
  return t;
}

}  // namespace

const std::array<std::array<uint16_t, 64>, 6> SIG_CTX = make_tab(false);
const std::array<std::array<uint16_t, 64>, 6> LAST_CTX = make_tab(true);

bool cabac_block(cabac::Cabac& c, int cat, bool code_cbf, int cbf_inc,
                 std::span<const int16_t> coefs) {
  if (cat < 0 || cat > 5 || (code_cbf && cat > 4) || cbf_inc < 0 || cbf_inc > 3) std::abort();
  const int count = static_cast<int>(coefs.size());
  if (count != kCount[cat]) std::abort();
  int last = count - 1;
  while (last >= 0 && coefs[last] == 0) --last;
  if (code_cbf) c.encode_decision(85 + 4 * cat + cbf_inc, last >= 0 ? 1 : 0);
  if (last < 0) return false;
  if (c.counting && c.cost > c.budget) return true;

  const auto& sig = SIG_CTX[cat];
  const auto& lst = LAST_CTX[cat];
  for (int i = 0; i < count - 1; ++i) {
    const int nz = coefs[i] != 0;
    c.encode_decision(sig[i], nz);
    if (nz) {
      c.encode_decision(lst[i], i == last);
      if (i == last) break;
    }
  }

  const int base = cat == 5 ? 426 : 227 + kLevelOffset[cat];
  const int gt1_cap = cat == 3 ? 3 : 4;
  int eq1 = 0, gt1 = 0;
  uint32_t bypass_bins = 0;
  for (int i = last; i >= 0; --i) {
    const int v = coefs[i];
    if (v == 0) continue;
    const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
    c.encode_decision(base + (gt1 > 0 ? 0 : std::min(4, eq1 + 1)), m > 1);
    if (m > 1) {
      const int ctx = base + 5 + std::min(gt1, gt1_cap);
      const uint32_t ones = std::min<uint32_t>(m - 1, 14) - 1;
      for (uint32_t k = 0; k < ones; ++k) c.encode_decision(ctx, 1);
      if (m - 1 < 14) {
        c.encode_decision(ctx, 0);
      } else if (c.counting) {
        uint32_t value = m - 15, k = 0;
        while (value >= (1u << k)) {
          value -= 1u << k;
          ++k;
        }
        bypass_bins += 2 * k + 1;
      } else {
        c.eg_bypass(m - 15, 0);
      }
      ++gt1;
    } else {
      ++eq1;
    }
    if (c.counting) {
      ++bypass_bins;
    } else {
      c.encode_bypass(v < 0);
    }
  }
  if (c.counting) c.cost += 256 * bypass_bins;
  return true;
}

}  // namespace video_encoder::enc::cabac_mb
