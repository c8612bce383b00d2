// The picture coder's state, neighbourhood, coding loop and slice end.
#include "enc/picture_coder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "enc/rd.h"
#include "refpic.h"

namespace video_encoder::enc {

// Codes a picture macroblock by macroblock and closes its slice. With mb_x, mb_y and mb_index set,
// encode_mb finds the usable neighbours, fills the motion caches, picks a coding, writes it,
// copies rec into recon and stores the record in mbs. Later macroblocks read those records, the
// left column of recon and the bottom rows that save_line puts in top_line, so coding goes in
// raster order with save_line after each row. finish_slice comes last and hands over the bytes.
const std::array<uint8_t, 16> ZIGZAG4 = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const std::array<uint8_t, 64> ZIGZAG8 = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Goes through the 8x8 quadrants in turn: position 2 is raster block 4, below block 0, and
// position 4 is block 2, where the top right quadrant starts.
const std::array<uint8_t, 16> BLOCK_ORDER = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// The tables are static, so the span outlives the call. Rectangles come in the order in which
// part_preds fills its parts.
std::span<const PartRect> part_rects(uint8_t kind) {
  static constexpr PartRect k16x16[1] = {{0, 0, 4, 4}};
  static constexpr PartRect k16x8[2] = {{0, 0, 4, 2}, {0, 2, 4, 2}};
  static constexpr PartRect k8x16[2] = {{0, 0, 2, 4}, {2, 0, 2, 4}};
  static constexpr PartRect k8x8[4] = {{0, 0, 2, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 2, 2}};
  switch (kind) {
    case mb::kP16x8:
    case mb::kB16x8:
      return k16x8;
    case mb::kP8x16:
    case mb::kB8x16:
      return k8x16;
    case mb::kP8x8:
      return k8x8;
    default:
      return k16x16;
  }
}

// From 30 up the table grows more slowly than the QP: 35 reads kHigh[5] and gives 33. The clamp
// keeps the index within the 22 entries when an offset leaves the range.
int chroma_qp_of(int qpi) {
  static constexpr uint8_t kHigh[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                        36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
  qpi = std::clamp(qpi, 0, 51);
  return qpi < 30 ? qpi : kHigh[qpi - 30];
}

int chroma_qp(int qp, int offset) { return chroma_qp_of(qp + offset); }

int mb_qp_of(float pic_qp, float offset) {
  const float v = pic_qp + offset;
  // NaN would fail both range tests below and reach the cast to int, which is undefined for it.
  if (std::isnan(v)) return 0;
  const float r = std::round(v);  // halves away from zero
  if (r < 0.0f) return 0;
  if (r > 51.0f) return 51;
  return static_cast<int>(r);
}

FrameEnc::FrameEnc(std::shared_ptr<const headers::StreamParams> sp_,
                   const config::AnalysisSettings& an_,
                   std::shared_ptr<const quant::QuantTables> quant_, const frame::Frame* src_,
                   frame::Frame* recon_, uint8_t slice_type_, int qp)
    : cabac(slice_type_, std::clamp(qp, 0, 51)),
      sp(std::move(sp_)),
      an(an_),
      quant(std::move(quant_)),
      src(src_),
      recon(recon_),
      slice_type(slice_type_) {
  // sp_ has been moved from by now, so the body reads the member.
  mb_width = static_cast<int>(sp->mb_width);
  mb_height = static_cast<int>(sp->mb_height);
  mbs.assign(static_cast<size_t>(mb_width) * mb_height, MbRecord{});
  // The padding lets load_neighbour_pixels read the corner left of column 0 and eight samples past
  // the last macroblock without leaving the buffer.
  top_line[0].assign(32 + 16 * static_cast<size_t>(mb_width) + 32, 0);
  top_line[1].assign(16 + 8 * static_cast<size_t>(mb_width) + 16, 0);
  top_line[2].assign(16 + 8 * static_cast<size_t>(mb_width) + 16, 0);
  mc[0].reset();
  mc[1].reset();
  i4_mode_cache.fill(-1);
  nz_cache.fill(0xFF);
  nz_cache_cb.fill(0xFF);
  nz_cache_cr.fill(0xFF);
  pic_qp = mb_qp = last_qp = qp;
  pic_qp_f = static_cast<float>(qp);
  // Doubles every 6 QP and stays at least 1: QP 12 gives 1, QP 24 gives 4.
  lambda = static_cast<uint32_t>(std::max(1.0, std::round(std::exp2((qp - 12) / 6.0))));
  trellis_all = an.trellis > 1;
  trellis_scratch.reserve(2048);
  cabac.out.reserve(65536);
  if (!sp->cabac && sp->profile_idc < 100) level_limit = 2063;
}

// Defined here because the header only forward declares rd::Box, and destroying the pointers in
// rd_spare needs the complete type.
FrameEnc::~FrameEnc() = default;

// A neighbour counts only inside the picture and with the current slice_id, so prediction stays
// within the slice. The position tests come first to keep the index into mbs in range.
void FrameEnc::set_availability() {
  const int16_t id = slice_id;
  avail_left = mb_x > 0 && mbs[mb_index - 1].slice_id == id;
  avail_top = mb_y > 0 && mbs[mb_index - mb_width].slice_id == id;
  avail_topleft = mb_x > 0 && mb_y > 0 && mbs[mb_index - mb_width - 1].slice_id == id;
  avail_topright = mb_y > 0 && mb_x + 1 < mb_width && mbs[mb_index - mb_width + 1].slice_id == id;
}

void FrameEnc::load_motion_caches() {
  for (int l = 0; l < 2; ++l) {
    mb::MotionCache& m = mc[l];
    m.reset();
    // An intra neighbour is present but has no motion, so it gets kRefUnused and a zero vector;
    // cells of absent neighbours keep what reset put there.
    auto take = [&](const MbRecord& n, int cell, int block, int part) {
      m.mv[cell] = n.mv[l][block];
      m.ref[cell] = mb::is_intra(n.kind) ? mb::kRefUnused : n.ref[l][part];
      if (mb::is_intra(n.kind)) m.mv[cell] = Mv{};
    };
    if (avail_left) {
      const MbRecord& n = mbs[mb_index - 1];
      // The neighbour's right column touches this macroblock: y = 2 reads its block 11, which lies
      // in its 8x8 part 3.
      for (int y = 0; y < 4; ++y) take(n, mb::MotionCache::cell(-1, y), 4 * y + 3, y < 2 ? 1 : 3);
    }
    if (avail_top) {
      const MbRecord& n = mbs[mb_index - mb_width];
      for (int x = 0; x < 4; ++x) take(n, mb::MotionCache::cell(x, -1), 12 + x, x < 2 ? 2 : 3);
    }
    if (avail_topleft) take(mbs[mb_index - mb_width - 1], mb::MotionCache::cell(-1, -1), 15, 3);
    if (avail_topright) take(mbs[mb_index - mb_width + 1], mb::MotionCache::cell(4, -1), 12, 2);
  }
}

void FrameEnc::load_neighbour_pixels() {
  const uint8_t* tl = top_line[0].data() + 32 + 16 * mb_x - 1;
  // rec[7] is rec_luma(-1, -1): the 25 bytes are the corner, 16 samples above and 8 above to the
  // right. Without a top right neighbour those last 8 are then replaced by the last sample above.
  std::memcpy(&rec[7], tl, 25);
  if (!avail_topright) std::memset(&rec[24], rec[23], 8);
  if (avail_left) {
    // The left column comes from recon itself, so a deferred skip there has to be built before its
    // samples are read.
    materialize_mb(mb_index - 1);
    for (int y = 0; y < 16; ++y) rec[rec_luma(-1, y)] = *recon->y.at(16 * mb_x - 1, 16 * mb_y + y);
  }
  for (int p = 0; p < 2; ++p) {
    const uint8_t* tc = top_line[1 + p].data() + 16 + 8 * mb_x - 1;
    std::memcpy(&rec[rec_chroma(p, -1, -1)], tc, 9);
    if (avail_left) {
      const frame::Plane& pl = p == 0 ? recon->u : recon->v;
      for (int y = 0; y < 8; ++y) rec[rec_chroma(p, -1, y)] = *pl.at(8 * mb_x - 1, 8 * mb_y + y);
    }
  }
  i4_mode_cache.fill(-1);
  nz_cache.fill(0xFF);
  nz_cache_cb.fill(0xFF);
  nz_cache_cr.fill(0xFF);
  // A negative mode of an available neighbour becomes 2, DC prediction, so that -1 among the
  // loaded cells means no neighbour.
  auto mode_of = [](int8_t m) -> int8_t { return m < 0 ? 2 : m; };
  if (avail_left) {
    const MbRecord& n = mbs[mb_index - 1];
    for (int y = 0; y < 4; ++y) {
      i4_mode_cache[mb::MotionCache::cell(-1, y)] = mode_of(n.i4_modes[4 * y + 3]);
      nz_cache[mb::MotionCache::cell(-1, y)] = n.nz[4 * y + 3];
    }
    for (int y = 0; y < 2; ++y) {
      // nz holds Cb at 16..19 and Cr at 20..23, each as a 2x2 raster. The 3x3 caches keep left
      // neighbours in column 0 and top ones in row 0.
      nz_cache_cb[(y + 1) * 3] = n.nz[16 + 2 * y + 1];
      nz_cache_cr[(y + 1) * 3] = n.nz[20 + 2 * y + 1];
    }
  }
  if (avail_top) {
    const MbRecord& n = mbs[mb_index - mb_width];
    for (int x = 0; x < 4; ++x) {
      i4_mode_cache[mb::MotionCache::cell(x, -1)] = mode_of(n.i4_modes[12 + x]);
      nz_cache[mb::MotionCache::cell(x, -1)] = n.nz[12 + x];
    }
    for (int x = 0; x < 2; ++x) {
      nz_cache_cb[1 + x] = n.nz[16 + 2 + x];
      nz_cache_cr[1 + x] = n.nz[20 + 2 + x];
    }
  }
}

// Call it when the whole row is coded and before the next row starts, because it overwrites the
// samples of the row above.
void FrameEnc::save_line(int row) {
  const size_t w = 16 * static_cast<size_t>(mb_width);
  std::memcpy(top_line[0].data() + 32, recon->y.at(0, 16 * row + 15), w);
  std::memcpy(top_line[1].data() + 16, recon->u.at(0, 8 * row + 7), w / 2);
  std::memcpy(top_line[2].data() + 16, recon->v.at(0, 8 * row + 7), w / 2);
  if (!defer_skip) return;
  // A deferred skip's bottom line as it will be built.
  for (int x = 0; x < mb_width; ++x) {
    const int i = row * mb_width + x;
    if ((*skip_marks)[static_cast<size_t>(i)] == 0) continue;
    const uint8_t lists = (*skip_lists)[static_cast<size_t>(i)];
    // A value of 2 takes list 1 alone, 3 takes both, anything else list 0 alone. With one list, a
    // and b are the same picture and the average returns the sample itself: (77 + 77 + 1) >> 1 =
    // 77.
    const frame::Frame* a = lists == 2 ? refs[1][0]->frame.get() : refs[0][0]->frame.get();
    const frame::Frame* b = lists == 3 ? refs[1][0]->frame.get() : a;
    auto line = [&](uint8_t* dst, const frame::Plane& pa, const frame::Plane& pb, int px, int py,
                    int n) {
      const uint8_t* p = pa.at(px, py);
      const uint8_t* q = pb.at(px, py);
      for (int k = 0; k < n; ++k) dst[k] = static_cast<uint8_t>((p[k] + q[k] + 1) >> 1);
    };
    line(top_line[0].data() + 32 + 16 * x, a->y, b->y, 16 * x, 16 * row + 15, 16);
    line(top_line[1].data() + 16 + 8 * x, a->u, b->u, 8 * x, 8 * row + 7, 8);
    line(top_line[2].data() + 16 + 8 * x, a->v, b->v, 8 * x, 8 * row + 7, 8);
  }
}

// Needs the final levels in coefs. Skips and macroblocks without coded luma return before reading
// it, as encode_mb does not clear it between macroblocks; I16x16 is examined whatever its cbp.
uint16_t FrameEnc::nz_dblk_mask(const MbRecord& r) const {
  if (mb::is_skip(r.kind)) return 0;
  if (r.kind != mb::kI16x16 && (r.cbp & 15) == 0) return 0;
  uint16_t m = 0;
  if (r.t8x8) {
    // A coded 8x8 transform marks all four blocks it covers: cbp bit 1 sets 0x00CC, blocks 2, 3, 6
    // and 7.
    static constexpr uint16_t kQuad[4] = {0x0033, 0x00CC, 0x3300, 0xCC00};
    for (int q = 0; q < 4; ++q) {
      if (r.cbp & (1 << q)) m |= kQuad[q];
    }
    return m;
  }
  for (int b = 0; b < 16; ++b) {
    for (int i = 0; i < 16; ++i) {
      if (coefs.luma4[b][i] != 0) {
        m |= static_cast<uint16_t>(1 << b);
        break;
      }
    }
  }
  return m;
}

PartPreds FrameEnc::part_preds(const MbRecord& r) const {
  PartPreds p;
  static constexpr uint8_t kFirst16x8[2] = {0, 8}, kFirst8x16[2] = {0, 2},
                           kFirst8x8[4] = {0, 2, 8, 10};
  const uint8_t* first = nullptr;
  switch (r.kind) {
    case mb::kP16x8:
    case mb::kB16x8:
      p.count = 2;
      first = kFirst16x8;
      break;
    case mb::kP8x16:
    case mb::kB8x16:
      p.count = 2;
      first = kFirst8x16;
      break;
    case mb::kP8x8:
      p.count = 4;
      first = kFirst8x8;
      break;
    default:
      p.count = 1;
      break;
  }
  for (int i = 0; i < p.count; ++i) {
    const int b = first ? first[i] : 0;
    // Maps a raster 4x4 block to its 8x8 part: block 10 gives (10 / 8) * 2 + (10 % 4) / 2 = 3.
    const int part8 = (b / 8) * 2 + (b % 4) / 2;
    for (int l = 0; l < 2; ++l) {
      p.parts[i].mv[l] = r.mv[l][b];
      p.parts[i].ref[l] = r.ref[l][part8];
    }
  }
  return p;
}

void FrameEnc::encode_mb() {
  set_availability();
  load_motion_caches();
  mb_qp = qp_offsets.empty() ? pic_qp : mb_qp_of(pic_qp_f, qp_offsets[mb_index]);
  MbRecord r = MbRecord::fresh(slice_id, mb_qp);
  if (slice_type != headers::kSliceI && an.early_skip == 1 && early_skip(r)) {
    r.cbp = 0;
    r.t8x8 = 0;
    fast_skip_count += 1;
    // A skip carries no QP delta, so the decoder keeps the previous QP and the record must show
    // the same one.
    r.qp = static_cast<int8_t>(last_qp);
    if (sp->cabac) {
      write_mb_cabac(r);
    } else {
      write_mb_cavlc(r);
    }
    qp_sum += static_cast<uint64_t>(r.qp);
    kind_count[r.kind] += 1;
    skip_count += 1;
    mbs[mb_index] = r;
    return;
  }
  reset_intra_memo();
  lambda = static_cast<uint32_t>(
      std::min(2147483647.0, std::max(1.0, std::round(std::exp2((mb_qp - 12) / 6.0)))));
  luma_dc_nz = false;
  chroma_dc_nz = 0;
  luma_nz_mask = 0;
  if (slice_type == headers::kSliceB) {
    encode_b_mb(r);
  } else if (slice_type == headers::kSliceP) {
    encode_p_mb(r);
  } else {
    load_neighbour_pixels();
    if (an.rd_level < 2) {
      encode_intra_mb_kinds(r, false, INT32_MAX, 7);
    } else {
      // Candidates overwrite rec and coefs in turn, so apply has to bring the winner's data back
      // before anything is written.
      rd::RdBest keeper;
      offer_intra_kinds(keeper, r, false, INT32_MAX);
      keeper.apply(*this, r);
    }
  }
  // A QP delta is sent only for I16x16 or a nonzero cbp. Otherwise the previous QP holds: with
  // last_qp 28, mb_qp 31 and cbp 0 the record says 28. last_qp advances only after the write,
  // since the delta is relative to the old value.
  const bool has_dqp = r.kind == mb::kI16x16 || (r.cbp != 0 && !mb::is_skip(r.kind));
  if (!has_dqp) r.qp = static_cast<int8_t>(last_qp);
  if (sp->cabac) {
    write_mb_cabac(r);
  } else {
    write_mb_cavlc(r);
  }
  r.nz_mask = nz_dblk_mask(r);
  if (has_dqp) last_qp = r.qp;
  qp_sum += static_cast<uint64_t>(r.qp);
  kind_count[r.kind] += 1;
  if (mb::is_intra(r.kind)) {
    intra_count += 1;
  } else if (mb::is_skip(r.kind)) {
    skip_count += 1;
  } else {
    inter_count += 1;
  }
  for (int y = 0; y < 16; ++y) {
    std::memcpy(recon->y.at(16 * mb_x, 16 * mb_y + y), &rec[rec_luma(0, y)], 16);
  }
  for (int y = 0; y < 8; ++y) {
    std::memcpy(recon->u.at(8 * mb_x, 8 * mb_y + y), &rec[rec_chroma(0, 0, y)], 8);
    std::memcpy(recon->v.at(8 * mb_x, 8 * mb_y + y), &rec[rec_chroma(1, 0, y)], 8);
  }
  // Stored last, so that later macroblocks see the final kind, QP and nz_mask.
  mbs[mb_index] = r;
}

std::vector<uint8_t> FrameEnc::finish_slice() {
  if (sp->cabac) {
    cabac.terminate(1);
    bw.put_bytes({});
    bw.put_bytes(cabac.out);
  } else {
    // Skips at the end of the slice have no coded macroblock after them to carry their run, so it
    // goes out before the trailing bits; a run of 5 becomes 00110.
    if (skip_run > 0) {
      bw.ue(skip_run);
      skip_run = 0;
    }
    bw.rbsp_trailing();
  }
  bw.put_bytes({});
  std::vector<uint8_t> out = std::move(bw.mutable_bytes());
  bw = bits::BitWriter(4096);
  return out;
}

// x and y are luma sample positions, not macroblock indices: (32, 16) copies the chroma blocks at
// (16, 8).
void copy_mb(frame::Frame& dst, const frame::Frame& src, int x, int y) {
  for (int r = 0; r < 16; ++r) std::memcpy(dst.y.at(x, y + r), src.y.at(x, y + r), 16);
  for (int r = 0; r < 8; ++r) {
    std::memcpy(dst.u.at(x / 2, y / 2 + r), src.u.at(x / 2, y / 2 + r), 8);
    std::memcpy(dst.v.at(x / 2, y / 2 + r), src.v.at(x / 2, y / 2 + r), 8);
  }
}

// Rounds halves up as save_line does for deferred skips: 10 and 13 give 24 >> 1 = 12.
void avg_mb(frame::Frame& dst, const frame::Frame& a, const frame::Frame& b, int x, int y) {
  auto avg = [](uint8_t* d, const uint8_t* p, const uint8_t* q, int n) {
    for (int i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((p[i] + q[i] + 1) >> 1);
  };
  for (int r = 0; r < 16; ++r) avg(dst.y.at(x, y + r), a.y.at(x, y + r), b.y.at(x, y + r), 16);
  for (int r = 0; r < 8; ++r) {
    avg(dst.u.at(x / 2, y / 2 + r), a.u.at(x / 2, y / 2 + r), b.u.at(x / 2, y / 2 + r), 8);
    avg(dst.v.at(x / 2, y / 2 + r), a.v.at(x / 2, y / 2 + r), b.v.at(x / 2, y / 2 + r), 8);
  }
}

}  // namespace video_encoder::enc
