// CABAC residual block coding.
#include "enc/cabac_mb.h"

#include "enc/picture_coder.h"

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
// Coefficients per category, which cabac_block enforces. Inside code_block the template parameter
// of the same name hides this table.
constexpr int kCount[6] = {16, 15, 16, 4, 15, 64};
// Category 3 takes only 9 contexts, hence the step from 30 to 39, where the others take 10.
constexpr int kLevelOffset[5] = {0, 10, 20, 30, 39};

// Builds absolute context numbers for each category and position, so that code_block needs one
// lookup per bin. For example, category 2 at position 3 gives 105 + 29 + 3 = 137 for significance
// and 166 + 29 + 3 = 198 for last.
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

namespace {

// The block coder; kCount prices the bins in 1/256 bit instead of coding them.
template <bool kCount>
bool code_block(cabac::Cabac& c, int cat, bool code_cbf, int cbf_inc,
                std::span<const int16_t> coefs) {
  uint8_t* ctx = c.ctx;
  // Starts from the engine's running cost, so the budget limits the sum over several blocks and
  // not this block alone.
  uint32_t cost = c.cost;
  auto bin = [&](int i, int b) {
    // Pricing moves ctx[i] to the state after bin b, just as coding would, so later bins are
    // priced correctly. The engine's contexts therefore change in counting mode too, and pricing a
    // second choice from the same start needs them restored.
    if constexpr (kCount) {
      const cabac::Est e = cabac::EST[ctx[i]][b];
      cost += e.cost;
      ctx[i] = static_cast<uint8_t>(e.next);
    } else {
      c.encode_decision(i, b);
    }
  };
  const int count = static_cast<int>(coefs.size());
  int last = count - 1;
  while (last >= 0 && coefs[last] == 0) --last;
  if (code_cbf) bin(85 + 4 * cat + cbf_inc, last >= 0 ? 1 : 0);
  if (last < 0 || (kCount && cost > c.budget)) {
    if constexpr (kCount) c.cost = cost;
    return last >= 0;
  }
  const auto& sig = SIG_CTX[cat];
  const auto& lst = LAST_CTX[cat];
  // The final position gets no flags: if the loop runs out without a last flag of 1, the decoder
  // infers that coefs[count - 1] is non-zero.
  for (int i = 0; i < count - 1; ++i) {
    const int nz = coefs[i] != 0;
    bin(sig[i], nz);
    if (nz) {
      bin(lst[i], i == last);
      if (i == last) break;
    }
  }
  // A candidate already past its budget cannot win; the rest of its price does not matter.
  if (kCount && cost > c.budget) {
    c.cost = cost;
    return true;
  }
  const int base = cat == 5 ? 426 : 227 + kLevelOffset[cat];
  const int gt1_cap = cat == 3 ? 3 : 4;
  int eq1 = 0, gt1 = 0;
  uint32_t bypass_bins = 0;
  for (int i = last; i >= 0; --i) {
    const int v = coefs[i];
    if (v == 0) continue;
    const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
    // Levels go in reverse scanning order. Until one above 1 has appeared, the context climbs with
    // the number of ones from base + 1 to base + 4; afterwards it stays at base.
    bin(base + (gt1 > 0 ? 0 : std::min(4, eq1 + 1)), m > 1);
    if (m > 1) {
      const int cx = base + 5 + std::min(gt1, gt1_cap);
      // The prefix is m - 1 in unary, cut at 14, and its first bin is already out. m = 4 codes 1,
      // 1, 1, 0 in all; m = 15 or more codes fourteen ones without a closing zero and goes on with
      // the bypass suffix.
      const uint32_t ones = std::min<uint32_t>(m - 1, 14) - 1;
      for (uint32_t k = 0; k < ones; ++k) bin(cx, 1);
      if (m - 1 < 14) {
        bin(cx, 0);
      } else if (kCount) {
        // Counts the bins of an order 0 Exp-Golomb suffix without writing it: m = 17 gives value
        // 2, the loop stops at k = 1 and 3 bins are added.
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
    if (kCount) {
      ++bypass_bins;
    } else {
      c.encode_bypass(v < 0);
    }
  }
  // A bypass bin costs exactly one bit, which is 256 in the cost unit. These bins are added only
  // here, so the budget tests above compare without them.
  if constexpr (kCount) c.cost = cost + 256 * bypass_bins;
  return true;
}

}  // namespace

bool cabac_block(cabac::Cabac& c, int cat, bool code_cbf, int cbf_inc,
                 std::span<const int16_t> coefs) {
  if (cat < 0 || cat > 5 || (code_cbf && cat > 4) || cbf_inc < 0 || cbf_inc > 3) std::abort();
  if (static_cast<int>(coefs.size()) != kCount[cat]) std::abort();
  return c.counting ? code_block<true>(c, cat, code_cbf, cbf_inc, coefs)
                    : code_block<false>(c, cat, code_cbf, cbf_inc, coefs);
}

}  // namespace video_encoder::enc::cabac_mb

// The CABAC macroblock writer (clauses 9.3.2 and 9.3.3.1 of ITU-T H.264).

namespace video_encoder::enc {
namespace {

constexpr const char* kBTypeBins[22] = {
    "0",       "100",     "101",     "110000",  "110001",  "110010",  "110011",  "110100",
    "110101",  "110110",  "110111",  "111110",  "1110000", "1110001", "1110010", "1110011",
    "1110100", "1110101", "1110110", "1110111", "1111000", "1111001"};

// Tells whether a neighbour's reference index may raise the context: intra, skipped and direct
// macroblocks count as zero even if their record holds a reference.
bool ref_cond_kind(uint8_t kind) {
  return !mb::is_intra(kind) && !mb::is_skip(kind) && kind != mb::kBDirect;
}

}  // namespace

void FrameEnc::cabac_chroma_mode(uint8_t mode, const MbRecord* left, const MbRecord* top) {
  auto cond = [](const MbRecord* n) {
    return n != nullptr && mb::is_intra(n->kind) && n->chroma_mode != 0;
  };
  // Truncated unary up to 3: modes 1, 2 and 3 code as 10, 110 and 111. Only the first bin looks at
  // the neighbours.
  cabac.encode_decision(64 + cond(left) + cond(top), mode != 0);
  if (mode == 0) return;
  cabac.encode_decision(67, mode != 1);
  if (mode == 1) return;
  cabac.encode_decision(67, mode == 3);
}

void FrameEnc::cabac_i16_suffix(const MbRecord& r, int first_ctx, bool prefixed) {
  // first_ctx: the context of the luma-cbp bin; the following contexts differ for I slices.
  const int luma = (r.cbp & 15) != 0, chroma = r.cbp >> 4;
  // The terminate bin inside an intra 16x16 type says that the macroblock is not I_PCM.
  cabac.terminate(0);
  if (!prefixed) {
    cabac.encode_decision(first_ctx, luma);
    cabac.encode_decision(first_ctx + 1, chroma != 0);
    if (chroma != 0) cabac.encode_decision(first_ctx + 2, chroma == 2);
    cabac.encode_decision(first_ctx + 3, i16_mode >> 1);
    cabac.encode_decision(first_ctx + 4, i16_mode & 1);
  } else {
    cabac.encode_decision(first_ctx, luma);
    cabac.encode_decision(first_ctx + 1, chroma != 0);
    if (chroma != 0) cabac.encode_decision(first_ctx + 1, chroma == 2);
    cabac.encode_decision(first_ctx + 2, i16_mode >> 1);
    cabac.encode_decision(first_ctx + 2, i16_mode & 1);
  }
}

void FrameEnc::cabac_mb_type(const MbRecord& r, const MbRecord* left, const MbRecord* top) {
  const bool nxn = r.kind == mb::kI4x4 || r.kind == mb::kI8x8;
  if (slice_type == headers::kSliceI) {
    auto cond = [](const MbRecord* n) {
      return n != nullptr && n->kind != mb::kI4x4 && n->kind != mb::kI8x8;
    };
    cabac.encode_decision(3 + cond(left) + cond(top), !nxn);
    if (!nxn) cabac_i16_suffix(r, 6, false);
    return;
  }
  if (slice_type == headers::kSliceP) {
    if (mb::is_intra(r.kind)) {
      cabac.encode_decision(14, 1);
      cabac.encode_decision(17, !nxn);
      if (!nxn) cabac_i16_suffix(r, 18, true);
      return;
    }
    // The row index is the distance from kP16x16, so the order of the P kinds must match these
    // rows, as it must match the mb_type numbers in write_mb_cavlc.
    static constexpr uint8_t kBins[4][3] = {{0, 0, 0}, {0, 1, 1}, {0, 1, 0}, {0, 0, 1}};
    const uint8_t* b = kBins[r.kind - mb::kP16x16];
    cabac.encode_decision(14, b[0]);
    cabac.encode_decision(15, b[1]);
    cabac.encode_decision(b[1] ? 17 : 16, b[2]);
    return;
  }
  auto cond = [](const MbRecord* n) {
    return n != nullptr && n->kind != mb::kBSkip && n->kind != mb::kBDirect;
  };
  const int ctx0 = 27 + cond(left) + cond(top);
  auto bins = [&](const char* s) {
    for (int i = 0; s[i] != 0; ++i) {
      const int ctx = i == 0 ? ctx0 : i == 1 ? 30 : i == 2 ? (s[1] == '1' ? 31 : 32) : 32;
      cabac.encode_decision(ctx, s[i] == '1');
    }
  };
  if (mb::is_intra(r.kind)) {
    bins("111101");
    cabac.encode_decision(32, !nxn);
    if (!nxn) cabac_i16_suffix(r, 33, true);
    return;
  }
  int type = 0;
  if (r.kind >= mb::kBDirect && r.kind <= mb::kB16x16Bi) {
    type = r.kind - mb::kBDirect;
  } else {
    const PartPreds p = part_preds(r);
    type = b_partition_mb_type(p.parts[0], p.parts[1]) + (r.kind == mb::kB8x16 ? 1 : 0);
  }
  bins(kBTypeBins[type]);
}

void FrameEnc::write_mb_cabac(MbRecord& r) {
  cabac::Cabac& c = cabac;
  // The terminate bin says that the slice goes on after the previous macroblock, so the first
  // macroblock of a slice writes none. The bin that ends the slice is not written here.
  if (slice_mbs != 0) {
    c.terminate(0);
    slice_mbs += 1;
  } else {
    slice_mbs = 1;
  }
  // Cleared before any early return, because later macroblocks read both fields as context and a
  // skipped one must show zeros there.
  r.cbf_bits = 0;
  r.mvd.fill(0);
  const MbRecord* left = avail_left ? &mbs[mb_index - 1] : nullptr;
  const MbRecord* top = avail_top ? &mbs[mb_index - mb_width] : nullptr;
  if (slice_type != headers::kSliceI) {
    auto cond = [](const MbRecord* n) { return n != nullptr && !mb::is_skip(n->kind); };
    const int base = slice_type == headers::kSliceP ? 11 : 24;
    const bool skip = mb::is_skip(r.kind);
    c.encode_decision(base + cond(left) + cond(top), skip);
    if (skip) {
      last_dqp_nonzero = false;
      return;
    }
  }
  cabac_mb_type(r, left, top);
  auto t8_cond = [](const MbRecord* n) { return n != nullptr && n->t8x8 != 0; };
  const bool intra = mb::is_intra(r.kind);
  if (r.kind == mb::kI4x4 || r.kind == mb::kI8x8) {
    if (sp->transform_8x8) {
      c.encode_decision(399 + t8_cond(left) + t8_cond(top), r.kind == mb::kI8x8);
    }
    const IntraModeCodes codes = intra_mode_codes(r);
    for (int i = 0; i < codes.count; ++i) {
      const int rem = codes.code[i];
      c.encode_decision(68, rem < 0);
      if (rem < 0) continue;
      c.encode_decision(69, rem & 1);
      c.encode_decision(69, (rem >> 1) & 1);
      c.encode_decision(69, (rem >> 2) & 1);
    }
    cabac_chroma_mode(r.chroma_mode, left, top);
  } else if (r.kind == mb::kI16x16) {
    cabac_chroma_mode(r.chroma_mode, left, top);
  } else if (r.kind != mb::kBDirect) {
    // P8x8: four sub_mb_type P_L0_8x8, then the references and vectors like any partitioning.
    if (r.kind == mb::kP8x8) {
      for (int i = 0; i < 4; ++i) c.encode_decision(21, 1);
    }
    const PartPreds parts = part_preds(r);
    const std::span<const PartRect> rects = part_rects(r.kind);
    for (int l = 0; l < 2; ++l) {
      if (num_refs[l] <= 1) continue;
      for (int i = 0; i < parts.count; ++i) {
        const int ref = parts.parts[i].ref[l];
        if (ref < 0) continue;
        const PartRect& q = rects[static_cast<size_t>(i)];
        // 8x8 partitions to the left of and above the partition's top-left 8x8 block.
        const int p8x = q.x / 2, p8y = q.y / 2;
        auto cond_ref = [&](const MbRecord* n, int part) {
          return n != nullptr && ref_cond_kind(n->kind) && n->ref[l][part] > 0;
        };
        // Inside the macroblock the neighbour comes from r.ref itself, so r.ref must hold the
        // final indices of both lists before this call.
        const bool a = p8x == 0 ? cond_ref(left, p8y * 2 + 1) : (r.ref[l][p8y * 2 + p8x - 1] > 0);
        const bool b = p8y == 0 ? cond_ref(top, 2 + p8x) : (r.ref[l][p8x] > 0);
        c.encode_decision(54 + a + 2 * b, ref > 0);
        if (ref > 0) {
          c.encode_decision(58, ref > 1);
          // The index is unary: ref = 3 codes 1, 1, 1, 0, where the first bin uses the neighbour
          // context, the second 58 and the others 59.
          for (int k = 2; k <= ref; ++k) c.encode_decision(59, ref > k);
        }
      }
    }
    for (int l = 0; l < 2; ++l) {
      for (int i = 0; i < parts.count; ++i) {
        if (parts.parts[i].ref[l] < 0) continue;
        const PartRect& q = rects[static_cast<size_t>(i)];
        const int d[2] = {mvd[i][l].x, mvd[i][l].y};
        uint8_t stored[2];
        for (int comp = 0; comp < 2; ++comp) {
          const int base = comp == 0 ? 40 : 47;
          int abs_a = 0, abs_b = 0;
          // mvd holds 32 bytes per list, with x and y for each of the sixteen 4x4 blocks in raster
          // order. The context uses the blocks left of and above the partition's top-left block; a
          // missing macroblock counts as 0.
          if (q.x > 0) {
            abs_a = r.mvd[l * 32 + 2 * (4 * q.y + q.x - 1) + comp];
          } else if (left != nullptr) {
            abs_a = left->mvd[l * 32 + 2 * (4 * q.y + 3) + comp];
          }
          if (q.y > 0) {
            abs_b = r.mvd[l * 32 + 2 * (4 * (q.y - 1) + q.x) + comp];
          } else if (top != nullptr) {
            abs_b = top->mvd[l * 32 + 2 * (12 + q.x) + comp];
          }
          const int sum = abs_a + abs_b;
          const int inc = sum < 3 ? 0 : sum <= 32 ? 1 : 2;
          const int v = d[comp], m = v < 0 ? -v : v;
          const int prefix = std::min(m, 9);
          static constexpr int kLater[8] = {3, 4, 5, 6, 6, 6, 6, 6};
          for (int k = 0; k < prefix; ++k)
            c.encode_decision(base + (k == 0 ? inc : kLater[k - 1]), 1);
          if (m < 9) {
            c.encode_decision(base + (prefix == 0 ? inc : kLater[prefix - 1]), 0);
          } else {
            // From 9 on, the prefix is nine ones without a zero, and the rest follows as an order
            // 3 Exp-Golomb suffix: m = 12 leaves 3.
            c.eg_bypass(static_cast<uint32_t>(m - 9), 3);
          }
          if (m != 0) c.encode_bypass(v < 0);
          // Clamping to a byte changes no context: 255 alone already exceeds the 32 above which
          // increment 2 is chosen.
          stored[comp] = static_cast<uint8_t>(std::min(m, 255));
        }
        // Fills every 4x4 block of the partition now, since the next partition of this list may
        // read them as its neighbours.
        for (int y = q.y; y < q.y + q.h; ++y) {
          for (int x = q.x; x < q.x + q.w; ++x) {
            r.mvd[l * 32 + 2 * (4 * y + x)] = stored[0];
            r.mvd[l * 32 + 2 * (4 * y + x) + 1] = stored[1];
          }
        }
      }
    }
  }
  const int luma_cbp = r.cbp & 15, chroma_cbp = r.cbp >> 4;
  if (r.kind != mb::kI16x16) {
    // A cleared bit in the neighbour raises the context. A skipped macroblock counts as all clear,
    // a missing one as if its bits were set.
    auto cbp_cond = [](const MbRecord* n, int b8) -> int {
      if (n == nullptr) return 0;
      if (mb::is_skip(n->kind)) return 1;
      return ((n->cbp >> b8) & 1) == 0;
    };
    for (int b = 0; b < 4; ++b) {
      // Inside the macroblock the neighbours are b - 1 and b - 2. At the edge, block 0 looks at
      // block 1 of the left macroblock and block 2 of the one above.
      const int a = (b & 1) ? ((luma_cbp >> (b - 1)) & 1) == 0 : cbp_cond(left, b + 1);
      const int t = (b & 2) ? ((luma_cbp >> (b - 2)) & 1) == 0 : cbp_cond(top, b + 2);
      c.encode_decision(73 + a + 2 * t, (luma_cbp >> b) & 1);
    }
    auto ch_cond = [](const MbRecord* n, int min) {
      return n != nullptr && !mb::is_skip(n->kind) && (n->cbp >> 4) >= min;
    };
    c.encode_decision(77 + ch_cond(left, 1) + 2 * ch_cond(top, 1), chroma_cbp != 0);
    if (chroma_cbp != 0) {
      c.encode_decision(81 + ch_cond(left, 2) + 2 * ch_cond(top, 2), chroma_cbp == 2);
    }
  }
  if (!intra && luma_cbp != 0 && sp->transform_8x8) {
    c.encode_decision(399 + t8_cond(left) + t8_cond(top), r.t8x8 != 0);
  }
  // Without residual no QP delta is sent, and the next macroblock's context must see zero. Intra
  // 16x16 goes on regardless, as its DC block is coded for any cbp.
  if (r.cbp == 0 && r.kind != mb::kI16x16) {
    last_dqp_nonzero = false;
    return;
  }
  const int d = wrap_qp_delta(r.qp - last_qp);
  // Maps signed to unsigned: 1, -1, 2, -2 become 1, 2, 3, 4. v then goes out in unary.
  const uint32_t v = d > 0 ? static_cast<uint32_t>(2 * d - 1) : static_cast<uint32_t>(-2 * d);
  c.encode_decision(60 + (last_dqp_nonzero ? 1 : 0), v > 0);
  for (uint32_t k = 1; k <= v; ++k) c.encode_decision(k == 1 ? 62 : 63, k < v);
  last_dqp_nonzero = d != 0;
  cabac_residual(r);
}

void FrameEnc::cabac_residual(MbRecord& r) {
  cabac::Cabac& c = cabac;
  const MbRecord* left = avail_left ? &mbs[mb_index - 1] : nullptr;
  const MbRecord* top = avail_top ? &mbs[mb_index - mb_width] : nullptr;
  const bool intra = mb::is_intra(r.kind);
  // Missing neighbours count as coded for intra macroblocks and as empty for inter ones.
  const int missing = intra ? 1 : 0;
  // Bits 0 to 15 are the luma blocks in raster order, 16 to 19 and 20 to 23 the AC blocks of the
  // two chroma planes, 24 the luma DC and 25 and 26 the chroma DC blocks. Later macroblocks read
  // them through cbf_bits.
  uint32_t bits = 0;
  const int luma_cbp = r.cbp & 15, chroma_cbp = r.cbp >> 4;
  // Reads bits while they are still being filled, so a block's left and upper neighbours must be
  // coded before it; BLOCK_ORDER has to keep to that.
  auto luma_inc = [&](int x, int y) {
    const int a = x > 0  ? (bits >> (4 * y + x - 1)) & 1
                  : left ? (left->cbf_bits >> (4 * y + 3)) & 1
                         : missing;
    const int b = y > 0 ? (bits >> (4 * (y - 1) + x)) & 1
                  : top ? (top->cbf_bits >> (12 + x)) & 1
                        : missing;
    return static_cast<int>(a + 2 * b);
  };
  if (r.kind == mb::kI16x16) {
    auto dc_cond = [&](const MbRecord* n) -> int {
      if (n == nullptr) return missing;
      return n->kind == mb::kI16x16 && ((n->cbf_bits >> 24) & 1);
    };
    if (cabac_mb::cabac_block(c, 0, true, dc_cond(left) + 2 * dc_cond(top),
                              std::span<const int16_t>(coefs.luma_dc, 16)))
      bits |= 1u << 24;
    if (luma_cbp != 0) {
      for (int i = 0; i < 16; ++i) {
        const int b = BLOCK_ORDER[i], x = b % 4, y = b / 4;
        if (cabac_mb::cabac_block(c, 1, true, luma_inc(x, y),
                                  std::span<const int16_t>(coefs.luma4[b] + 1, 15)))
          bits |= 1u << b;
      }
    }
  } else if (!r.t8x8) {
    for (int i = 0; i < 16; ++i) {
      const int b = BLOCK_ORDER[i], x = b % 4, y = b / 4;
      if (!((luma_cbp >> ((y / 2) * 2 + x / 2)) & 1)) continue;
      if (cabac_mb::cabac_block(c, 2, true, luma_inc(x, y),
                                std::span<const int16_t>(coefs.luma4[b], 16)))
        bits |= 1u << b;
    }
  } else {
    for (int q = 0; q < 4; ++q) {
      if (!((luma_cbp >> q) & 1)) continue;
      // Without a flag, code_block writes nothing at all for an all-zero block, so a cbp bit may
      // be set only where the 8x8 block has a non-zero level.
      cabac_mb::cabac_block(c, 5, false, 0, std::span<const int16_t>(coefs.luma8[q], 64));
      // The 8x8 block has no flag of its own, so its four 4x4 positions are marked as coded: q = 3
      // shifts 0x33 by 10 and sets bits 10, 11, 14 and 15.
      bits |= 0x33u << ((q / 2) * 8 + (q % 2) * 2);
    }
  }
  if (chroma_cbp != 0) {
    for (int p = 0; p < 2; ++p) {
      auto cond = [&](const MbRecord* n) -> int {
        if (n == nullptr) return missing;
        return (n->cbf_bits >> (25 + p)) & 1;
      };
      if (cabac_mb::cabac_block(c, 3, true, cond(left) + 2 * cond(top),
                                std::span<const int16_t>(coefs.chroma_dc[p], 4)))
        bits |= 1u << (25 + p);
    }
  }
  if (chroma_cbp == 2) {
    for (int p = 0; p < 2; ++p) {
      const int sh = 16 + 4 * p;
      for (int b = 0; b < 4; ++b) {
        const int x = b % 2, y = b / 2;
        // The chroma blocks form a 2x2 grid, so across the macroblock edge the left neighbour of b
        // is b + 1 and the upper one b + 2.
        const int a = x > 0  ? (bits >> (sh + b - 1)) & 1
                      : left ? (left->cbf_bits >> (sh + b + 1)) & 1
                             : missing;
        const int t = y > 0 ? (bits >> (sh + b - 2)) & 1
                      : top ? (top->cbf_bits >> (sh + b + 2)) & 1
                            : missing;
        if (cabac_mb::cabac_block(c, 4, true, static_cast<int>(a + 2 * t),
                                  std::span<const int16_t>(coefs.chroma_ac[p][b] + 1, 15)))
          bits |= 1u << (sh + b);
      }
    }
  }
  r.cbf_bits = bits;
}

}  // namespace video_encoder::enc
