// The CAVLC macroblock writer (macroblock_layer of ITU-T H.264 clause 7.3.5 with the codes of
// clause 9.1 and the residual blocks of clause 7.3.5.3.2).
#include <cstdlib>

#include "cavlc.h"
#include "enc/picture_coder.h"

namespace video_encoder::enc {
namespace {

// Writes one macroblock as variable-length codes into bw. write_mb_cavlc sends type, prediction
// data, cbp and QP delta in stream order, then calls cavlc_residual, which predicts each luma and
// chroma AC block's coefficient count from its neighbours and leaves the new counts in r.nz.
// b_partition_mb_type, wrap_qp_delta and intra_mode_codes also serve the CABAC writer. The two
// tables here turn a cbp into its code number, so cbp must stay below 48.
constexpr uint8_t kCbpIntra[48] = {3,  29, 30, 17, 31, 18, 37, 8,  32, 38, 19, 9,  20, 10, 11, 2,
                                   16, 33, 34, 21, 35, 22, 39, 4,  36, 40, 23, 5,  24, 6,  7,  1,
                                   41, 42, 43, 25, 44, 26, 46, 12, 45, 47, 27, 13, 28, 14, 15, 0};
constexpr uint8_t kCbpInter[48] = {0, 2,  3,  7,  4,  8,  17, 13, 5,  18, 9,  14, 10, 15, 16, 11,
                                   1, 32, 33, 36, 34, 37, 44, 40, 35, 45, 38, 41, 39, 42, 43, 19,
                                   6, 24, 25, 20, 26, 21, 46, 28, 27, 47, 22, 29, 23, 30, 31, 12};

// Predicts a coefficient count as the rounded-up mean of two neighbours: 3 and 4 give 4. 0xFF
// marks a missing one; then the other counts alone, or 0 if both are missing.
int nc_of(uint8_t a, uint8_t b) {
  if (a != 0xFF && b != 0xFF) return (a + b + 1) >> 1;
  if (a != 0xFF) return a;
  if (b != 0xFF) return b;
  return 0;
}

// Direction of a B partition: 0 L0, 1 L1, 2 Bi.
int b_dir(const PartPred& p) { return p.ref[1] < 0 ? 0 : p.ref[0] < 0 ? 1 : 2; }

}  // namespace

// mb_type of a B16x8 (B8x16 is one more) from its two partitions' directions.
int b_partition_mb_type(const PartPred& first, const PartPred& second) {
  static constexpr int kType[3][3] = {{4, 8, 12}, {10, 6, 14}, {16, 18, 20}};
  return kType[b_dir(first)][b_dir(second)];
}

// Folds a QP difference into -26 to 25, so that a jump from 10 to 40 is sent as -22. One step of
// 52 is enough while both QPs lie in 0 to 51.
int wrap_qp_delta(int d) {
  if (d >= 26) return d - 52;
  if (d < -26) return d + 52;
  return d;
}

FrameEnc::IntraModeCodes FrameEnc::intra_mode_codes(const MbRecord& r) const {
  IntraModeCodes out;
  // Works on a copy: each mode becomes the neighbour of later blocks, while i4_mode_cache itself
  // stays as it was.
  std::array<int8_t, 40> cache = i4_mode_cache;
  const int step = r.kind == mb::kI8x8 ? 4 : 1;
  for (int i = 0; i < 16; i += step) {
    const int b = BLOCK_ORDER[i], x = b % 4, y = b / 4;
    const int8_t l = cache[mb::MotionCache::cell(x - 1, y)];
    const int8_t t = cache[mb::MotionCache::cell(x, y - 1)];
    const int pred = (l < 0 || t < 0) ? 2 : std::min(l, t);
    const int mode = r.i4_modes[b];
    if (mode < 0 || mode > 8) std::abort();
    // A code of -1 means that the mode equals the prediction. Otherwise the predicted value is
    // left out of the numbering, so that the rest fits three bits: with pred 2, mode 1 stays 1 and
    // mode 5 becomes 4.
    out.code[out.count++] = static_cast<int8_t>(mode == pred ? -1 : mode > pred ? mode - 1 : mode);
    for (int j = 0; j < (step == 4 ? 4 : 1); ++j) {
      cache[mb::MotionCache::cell(x + j % 2, y + j / 2)] = static_cast<int8_t>(mode);
    }
  }
  return out;
}

void FrameEnc::write_mb_cavlc(MbRecord& r) {
  bits::BitWriter& w = bw;
  if (mb::is_skip(r.kind)) {
    // Nothing is written for a skipped macroblock: the next coded one sends the run, and a run
    // that reaches the slice end stays in skip_run.
    skip_run += 1;
    r.nz.fill(0);
    return;
  }
  if (slice_type != headers::kSliceI) {
    w.ue(skip_run);
    skip_run = 0;
  }
  const int offset = slice_type == headers::kSliceI ? 0 : slice_type == headers::kSliceP ? 5 : 23;
  const PartPreds parts = part_preds(r);
  const bool intra = mb::is_intra(r.kind);
  const int luma_cbp = r.cbp & 15, chroma_cbp = r.cbp >> 4;
  if (r.cbp > 47) std::abort();
  switch (r.kind) {
    case mb::kI4x4:
    case mb::kI8x8:
      w.ue(static_cast<uint32_t>(offset));
      break;
    case mb::kI16x16:
      // Mode 2 with chroma cbp 1 and luma cbp 15 in a P slice gives 1 + 2 + 4 + 12 + 5 = 24.
      w.ue(static_cast<uint32_t>(1 + i16_mode + 4 * chroma_cbp + 12 * (luma_cbp != 0) + offset));
      break;
    case mb::kP16x16:
    case mb::kP16x8:
    case mb::kP8x16:
    case mb::kP8x8:
      w.ue(r.kind - mb::kP16x16);
      break;
    case mb::kBDirect:
    case mb::kB16x16L0:
    case mb::kB16x16L1:
    case mb::kB16x16Bi:
      w.ue(r.kind - mb::kBDirect);
      break;
    case mb::kB16x8:
    case mb::kB8x16:
      w.ue(static_cast<uint32_t>(b_partition_mb_type(parts.parts[0], parts.parts[1]) +
                                 (r.kind == mb::kB8x16 ? 1 : 0)));
      break;
    default:
      std::abort();
  }
  if (r.kind == mb::kI4x4 || r.kind == mb::kI8x8) {
    if (sp->transform_8x8) w.put_bit(r.kind == mb::kI8x8);
    const IntraModeCodes codes = intra_mode_codes(r);
    for (int i = 0; i < codes.count; ++i) {
      w.put_bit(codes.code[i] < 0);
      if (codes.code[i] >= 0) w.put(3, static_cast<uint32_t>(codes.code[i]));
    }
    w.ue(r.chroma_mode);
  } else if (r.kind == mb::kI16x16) {
    w.ue(r.chroma_mode);
  } else if (r.kind != mb::kBDirect) {
    // P8x8: four sub_mb_type P_L0_8x8, then the references and vectors like any partitioning.
    if (r.kind == mb::kP8x8) w.put(4, 0xF);
    for (int l = 0; l < 2; ++l) {
      if (num_refs[l] <= 1) continue;
      for (int i = 0; i < parts.count; ++i) {
        const int ref = parts.parts[i].ref[l];
        if (ref < 0) continue;
        if (num_refs[l] == 2) {
          // With two references the index is a single inverted bit: 1 stands for index 0.
          w.put_bit(ref == 0);
        } else {
          w.ue(static_cast<uint32_t>(ref));
        }
      }
    }
    for (int l = 0; l < 2; ++l) {
      for (int i = 0; i < parts.count; ++i) {
        if (parts.parts[i].ref[l] < 0) continue;
        w.se(mvd[i][l].x);
        w.se(mvd[i][l].y);
      }
    }
  }
  if (r.kind != mb::kI16x16) {
    w.ue((r.kind == mb::kI4x4 || r.kind == mb::kI8x8) ? kCbpIntra[r.cbp] : kCbpInter[r.cbp]);
  }
  if (!intra && luma_cbp != 0 && sp->transform_8x8) w.put_bit(r.t8x8 != 0);
  if (r.cbp == 0 && r.kind != mb::kI16x16) {
    r.nz.fill(0);
    return;
  }
  w.se(wrap_qp_delta(r.qp - last_qp));
  cavlc_residual(r);
}

void FrameEnc::cavlc_residual(MbRecord& r) {
  bits::BitWriter& w = bw;
  const cavlc::Escapes esc =
      sp->profile_idc >= 100 ? cavlc::Escapes::kLong : cavlc::Escapes::kPrefix15;
  std::array<uint8_t, 40> cache = nz_cache;
  const int luma_cbp = r.cbp & 15, chroma_cbp = r.cbp >> 4;
  auto nc = [&](int x, int y) {
    return nc_of(cache[mb::MotionCache::cell(x - 1, y)], cache[mb::MotionCache::cell(x, y - 1)]);
  };
  r.nz.fill(0);
  if (r.kind == mb::kI16x16) {
    // The DC block uses the prediction of block 0, but its own count is dropped: nz holds only AC
    // counts for this kind.
    cavlc::write_residual_block(w, std::span<int16_t>(coefs.luma_dc, 16), nc(0, 0), esc);
    for (int i = 0; i < 16; ++i) {
      const int b = BLOCK_ORDER[i], x = b % 4, y = b / 4;
      uint8_t total = 0;
      if (luma_cbp != 0) {
        total = cavlc::write_residual_block(w, std::span<int16_t>(coefs.luma4[b] + 1, 15), nc(x, y),
                                            esc);
      }
      cache[mb::MotionCache::cell(x, y)] = total;
      r.nz[b] = total;
    }
  } else {
    for (int i = 0; i < 16; ++i) {
      const int b = BLOCK_ORDER[i], x = b % 4, y = b / 4;
      const int q = (y / 2) * 2 + x / 2;
      uint8_t total = 0;
      if (luma_cbp & (1 << q)) {
        if (r.t8x8) {
          int16_t sub[16];
          const int j = i % 4;
          // Deals the 64 levels out to four interleaved blocks: block j takes levels j, 4 + j, 8 +
          // j and so on.
          for (int k = 0; k < 16; ++k) sub[k] = coefs.luma8[q][4 * k + j];
          total = cavlc::write_residual_block(w, sub, nc(x, y), esc);
          // The block writer gets a writable span, so a change it makes to the copy has to return
          // to coefs.
          for (int k = 0; k < 16; ++k) coefs.luma8[q][4 * k + j] = sub[k];
        } else {
          total =
              cavlc::write_residual_block(w, std::span<int16_t>(coefs.luma4[b], 16), nc(x, y), esc);
        }
      }
      cache[mb::MotionCache::cell(x, y)] = total;
      r.nz[b] = total;
    }
  }
  if (chroma_cbp != 0) {
    for (int p = 0; p < 2; ++p) {
      cavlc::write_residual_block(w, std::span<int16_t>(coefs.chroma_dc[p], 4), -1, esc);
    }
  }
  if (chroma_cbp == 2) {
    for (int p = 0; p < 2; ++p) {
      // A 3x3 grid with the counts from above in row 0 and those from the left in column 0; block
      // (x, y) sits at row y + 1, column x + 1.
      std::array<uint8_t, 9> cc = p == 0 ? nz_cache_cb : nz_cache_cr;
      for (int b = 0; b < 4; ++b) {
        const int x = b % 2, y = b / 2;
        const int n = nc_of(cc[(y + 1) * 3 + x], cc[y * 3 + x + 1]);
        const uint8_t total = cavlc::write_residual_block(
            w, std::span<int16_t>(coefs.chroma_ac[p][b] + 1, 15), n, esc);
        cc[(y + 1) * 3 + x + 1] = total;
        r.nz[16 + 4 * p + b] = total;
      }
    }
  }
}

}  // namespace video_encoder::enc
