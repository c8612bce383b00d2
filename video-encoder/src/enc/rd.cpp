// Rate-distortion pricing: the candidate keeper, SSD of the reconstruction, and bit counts by
// running the macroblock writers in counting mode.
#include "enc/rd.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace video_encoder::enc {

// Picks the cheapest candidate coding of a macroblock by distortion plus lambda times bits. For
// each one offered, RdBest takes the squared error of rec, has estimate_bits run the real
// macroblock writer without touching the stream, and snapshots the coder's state if the sum beats
// the best so far. apply then puts the winning snapshot back, so it must follow at least one
// accepted offer. Bit counts are in units of 1/256 bit.
double FrameEnc::lambda_rd() const {
  // Doubles every 3 QP; at mb_qp 24 and scale 1 it is 0.85 * 16 / 16 = 0.85.
  return an.rd_lambda_scale * 0.85 * std::exp2((mb_qp - 12) / 3.0) / 16.0;
}

uint64_t FrameEnc::mb_ssd() const {
  uint64_t s = 0;
  for (int y = 0; y < 16; ++y) {
    const uint8_t* a = src->y.at(16 * mb_x, 16 * mb_y + y);
    const uint8_t* b = &rec[rec_luma(0, y)];
    for (int x = 0; x < 16; ++x) {
      const int d = a[x] - b[x];
      s += static_cast<uint64_t>(d * d);
    }
  }
  for (int p = 0; p < 2; ++p) {
    const frame::Plane& pl = p == 0 ? src->u : src->v;
    for (int y = 0; y < 8; ++y) {
      const uint8_t* a = pl.at(8 * mb_x, 8 * mb_y + y);
      const uint8_t* b = &rec[rec_chroma(p, 0, y)];
      for (int x = 0; x < 8; ++x) {
        const int d = a[x] - b[x];
        s += static_cast<uint64_t>(d * d);
      }
    }
  }
  return s;
}

uint32_t FrameEnc::estimate_bits(const MbRecord& record) {
  if (mb::is_skip(record.kind)) {
    if (!sp->cabac) return 256;
    const MbRecord* left = avail_left ? &mbs[mb_index - 1] : nullptr;
    const MbRecord* top = avail_top ? &mbs[mb_index - mb_width] : nullptr;
    // Context choice counts the available neighbours that are not skips: a PSkip between two coded
    // ones uses context 11 + 2 = 13.
    const int n = (left && !mb::is_skip(left->kind)) + (top && !mb::is_skip(top->kind));
    const int ctx = (record.kind == mb::kPSkip ? 11 : 24) + n;
    return cabac::EST[cabac.ctx[ctx]][1].cost;
  }
  MbRecord r = record;
  // Same rule as in encode_mb: without a QP delta the macroblock is priced at the previous QP.
  if (r.kind != mb::kI16x16 && r.cbp == 0) r.qp = static_cast<int8_t>(last_qp);
  if (sp->cabac) {
    // The trial run adapts the contexts and changes the slice state, so both are put back for the
    // real write.
    uint8_t saved[cabac::kContexts];
    std::memcpy(saved, cabac.ctx, sizeof saved);
    const int32_t saved_mbs = slice_mbs;
    const bool saved_dqp = last_dqp_nonzero;
    cabac.counting = true;
    cabac.cost = 0;
    slice_mbs = 0;
    write_mb_cabac(r);
    const uint32_t cost = cabac.cost;
    std::memcpy(cabac.ctx, saved, sizeof saved);
    slice_mbs = saved_mbs;
    last_dqp_nonzero = saved_dqp;
    cabac.counting = false;
    return cost;
  }
  // A scratch writer; the pending skip run belongs to the real stream and is kept.
  bits::BitWriter saved_bw = std::move(bw);
  const uint32_t saved_run = skip_run;
  bw = bits::BitWriter(512);
  write_mb_cavlc(r);
  const uint64_t n = bw.bit_count();
  bw = std::move(saved_bw);
  skip_run = saved_run;
  return static_cast<uint32_t>(std::min<uint64_t>(n * 256, 0xFFFFFFFFu));
}

namespace rd {

void RdBest::offer(FrameEnc& e, const MbRecord& record) {
  const double d = static_cast<double>(e.mb_ssd());
  // Bits can only add to the cost, so a distortion that already fails to beat the best ends the
  // trial before the costly count.
  if (!(best_ > d)) return;
  const double lrd = e.lambda_rd();
  // The most bits with which this candidate could still win, plus slack for truncation: best 1000,
  // d 400 and lambda 2 give 300 * 256 + 2 = 76802.
  const double budget = (best_ - d) / lrd * 256.0 + 2.0;
  e.cabac.budget = budget >= 4294967295.0 ? 0xFFFFFFFFu
                   : budget <= 0.0        ? 0u
                                          : static_cast<uint32_t>(budget);
  const uint32_t bits = e.estimate_bits(record);
  e.cabac.budget = 0xFFFFFFFFu;
  const double j = bits / 256.0 * lrd + d;
  if (!(j < best_)) return;
  if (!box_) {
    if (spare_) {
      box_ = std::move(spare_);
    } else if (!e.rd_spare.empty()) {
      box_ = std::move(e.rd_spare.back());
      e.rd_spare.pop_back();
    } else {
      box_ = std::make_unique<Box>();
    }
  }
  // State needed from the winner must be in this snapshot; other members of e stay as the last
  // candidate left them.
  Box& b = *box_;
  b.rec = e.rec;
  b.coefs = e.coefs;
  b.mvd = e.mvd;
  b.i16_mode = e.i16_mode;
  b.mc[0] = e.mc[0];
  b.mc[1] = e.mc[1];
  b.record = record;
  best_ = j;
}

void RdBest::apply(FrameEnc& e, MbRecord& record) {
  if (!box_) {
    std::fprintf(stderr, "video-encoder: %s\n", kNoCandidate);
    std::abort();
  }
  Box& b = *box_;
  e.rec = b.rec;
  e.coefs = b.coefs;
  e.mvd = b.mvd;
  e.i16_mode = b.i16_mode;
  e.mc[0] = b.mc[0];
  e.mc[1] = b.mc[1];
  record = b.record;
  // The box returns to the coder's pool, where a later keeper picks it up instead of allocating.
  e.rd_spare.push_back(std::move(box_));
  // At trellis level 1 only the winner is coded again, which needs the state restored above.
  if (e.an.trellis == 1 && e.sp->cabac) e.recode_with_trellis(record);
  spare_.reset();
}

}  // namespace rd
}  // namespace video_encoder::enc
