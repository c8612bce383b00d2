// The picture coder's exact rules: vector prediction, CAVLC and CABAC macroblock syntax, the
// rate-distortion keeper, intra edge availability, deblocking strengths and thresholds,
// macroblock QPs, residual details and adaptive quantisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "config.h"
#include "enc/picture_coder.h"
#include "enc/rd.h"
#include "frame.h"
#include "headers.h"
#include "quant.h"
#include "test_util.h"

namespace video_encoder::enc {
namespace {

using test::bits_of;

std::string ue(uint32_t v) {
  bits::BitWriter w;
  w.ue(v);
  return bits_of(w);
}
std::string se(int32_t v) {
  bits::BitWriter w;
  w.se(v);
  return bits_of(w);
}

// A picture coder on a picture of w x h samples with its own source and reconstruction.
struct Coder {
  explicit Coder(int w, int h, uint8_t slice_type = headers::kSliceI, int qp = 26,
                 void (*tweak)(config::EncoderConfig&) = nullptr) {
    config::EncoderConfig c = config::EncoderConfig::make(w, h);
    if (tweak) tweak(c);
    EXPECT_TRUE(c.validate().ok());
    sp = std::make_shared<headers::StreamParams>(headers::StreamParams::from_config(c));
    quant = std::make_shared<quant::QuantTables>(quant::QuantTables::make(18, 21));
    src = frame::Frame::with_hpel(16 * sp->mb_width, 16 * sp->mb_height, false);
    recon = frame::Frame::with_hpel(16 * sp->mb_width, 16 * sp->mb_height, false);
    fe = std::make_unique<FrameEnc>(sp, c.analysis, quant, src.get(), recon.get(), slice_type, qp);
  }
  std::shared_ptr<headers::StreamParams> sp;
  std::shared_ptr<quant::QuantTables> quant;
  std::unique_ptr<frame::Frame> src, recon;
  std::unique_ptr<FrameEnc> fe;
};

TEST(MotionCache, VectorPrediction) {
  using mb::MotionCache;
  struct Nb {
    int8_t ref;
    Mv mv;
  };
  struct Case {
    const char* what;
    Nb a, b, c, d;  // left, above, above-right, above-left
    int x, y, w, h, ref;
    Mv expect;
  };
  const Nb none{mb::kRefUnavailable, {}};
  const Case cases[] = {
      {"median", {0, {4, 1}}, {0, {-2, 9}}, {0, {7, 3}}, none, 0, 0, 4, 4, 0, {4, 3}},
      {"only one matches", {0, {4, 1}}, {1, {-2, 9}}, {2, {7, 3}}, none, 0, 0, 4, 4, 1, {-2, 9}},
      {"only the left exists", {1, {5, -5}}, none, none, none, 0, 0, 4, 4, 0, {5, -5}},
      {"C missing, D used", {0, {1, 1}}, {0, {2, 2}}, none, {0, {9, 9}}, 0, 0, 4, 4, 0, {2, 2}},
      {"intra neighbours count as zero",
       {-1, {8, 8}},
       {0, {6, 2}},
       {-1, {8, 8}},
       none,
       0,
       0,
       4,
       4,
       3,
       {0, 0}},
      {"16x8 upper takes B", {0, {1, 1}}, {2, {5, 6}}, {0, {3, 3}}, none, 0, 0, 4, 2, 2, {5, 6}},
      {"16x8 lower, left uses another ref: median",
       {1, {1, 1}},
       {0, {5, 6}},
       {0, {3, 3}},
       none,
       0,
       2,
       4,
       2,
       0,
       {3, 3}},
      {"8x16 left takes A", {2, {7, 7}}, {0, {5, 6}}, {0, {3, 3}}, none, 0, 0, 2, 4, 2, {7, 7}},
      {"8x16 right takes C", {0, {7, 7}}, {0, {5, 6}}, {1, {3, 4}}, none, 2, 0, 2, 4, 1, {3, 4}},
  };
  for (const Case& c : cases) {
    MotionCache m;
    m.reset();
    auto put = [&](int cell, const Nb& n) {
      m.ref[cell] = n.ref;
      m.mv[cell] = n.mv;
    };
    // Neighbours of the partition's top-left block and of its top-right corner.
    put(MotionCache::cell(c.x - 1, c.y), c.a);
    put(MotionCache::cell(c.x, c.y - 1), c.b);
    put(MotionCache::cell(c.x + c.w, c.y - 1), c.c);
    put(MotionCache::cell(c.x - 1, c.y - 1), c.d);
    EXPECT_EQ(m.mvp(c.x, c.y, c.w, c.h, c.ref), c.expect) << c.what;
  }
}

TEST(CavlcMb, QpDeltaWrapsIntoItsRange) {
  const std::pair<int, int> cases[] = {{26, -26}, {-27, 25}, {25, 25}, {-26, -26},
                                       {51, -1},  {-51, 1},  {0, 0}};
  for (auto [d, w] : cases) EXPECT_EQ(wrap_qp_delta(d), w) << d;
  // As written by an I16x16 macroblock without residual: mb_type, chroma mode, mb_qp_delta, and
  // the empty DC block.
  for (auto [d, w] : cases) {
    if (d < -51 + 26 || d > 25 + 26) continue;
    Coder k(16, 16, headers::kSliceI, 26);
    FrameEnc& e = *k.fe;
    e.last_qp = 26;
    MbRecord r = MbRecord::fresh(0, 0);
    r.kind = mb::kI16x16;
    r.qp = static_cast<int8_t>(std::clamp(26 + d, 0, 51));
    const int delta = wrap_qp_delta(r.qp - 26);
    e.i16_mode = 2;
    e.write_mb_cavlc(r);
    EXPECT_EQ(bits_of(e.bw), ue(3) + ue(0) + se(delta) + "1") << d;
  }
}

TEST(CavlcMb, CodedBlockPatternAndNc) {
  // I4x4 macroblock at the picture's corner: mb_type ue(0), then every mode the predicted DC:
  // 16 one-bits.
  const std::string modes(16, '1');
  struct {
    uint8_t cbp;
    const char* tail;  // after mb_qp_delta
  } cbps[] = {{0, ""}, {1, "1111"}, {15, "1111111111111111"}};
  const uint32_t code[] = {3, 29, 2};
  for (int i = 0; i < 3; ++i) {
    Coder k(16, 16);
    FrameEnc& e = *k.fe;
    k.sp->transform_8x8 = false;
    MbRecord r = MbRecord::fresh(0, 26);
    r.kind = mb::kI4x4;
    r.i4_modes.fill(2);
    r.cbp = cbps[i].cbp;
    std::memset(&e.coefs, 0, sizeof e.coefs);
    e.write_mb_cavlc(r);
    EXPECT_EQ(bits_of(e.bw), "1" + modes + "1" + ue(code[i]) + (r.cbp ? se(0) : "") + cbps[i].tail)
        << int(r.cbp);
  }
  // nC of the first block from the neighbours' counts: one coefficient +1 at position 0 gives
  // coeff_token (1, 1) of the table nC selects, its sign bit 0 and total_zeros 0 ("1").
  struct {
    uint8_t left, top;
    const char* token;
  } ncs[] = {{0xFF, 0xFF, "01"}, {3, 0xFF, "10"},  {0xFF, 5, "1110"},
             {2, 3, "10"},       {8, 9, "000001"}, {0, 1, "01"}};
  for (const auto& c : ncs) {
    Coder k(16, 16);
    FrameEnc& e = *k.fe;
    k.sp->transform_8x8 = false;
    e.nz_cache.fill(0xFF);
    e.nz_cache[mb::MotionCache::cell(-1, 0)] = c.left;
    e.nz_cache[mb::MotionCache::cell(0, -1)] = c.top;
    MbRecord r = MbRecord::fresh(0, 26);
    r.kind = mb::kI4x4;
    r.i4_modes.fill(2);
    r.cbp = 1;
    std::memset(&e.coefs, 0, sizeof e.coefs);
    e.coefs.luma4[0][0] = 1;
    e.write_mb_cavlc(r);
    const std::string head = "1" + modes + "1" + ue(29) + se(0);
    const std::string bits = bits_of(e.bw);
    EXPECT_EQ(bits.substr(head.size(), std::strlen(c.token) + 2), std::string(c.token) + "01")
        << int(c.left) << "," << int(c.top);
    EXPECT_EQ(r.nz[0], 1);
  }
}

TEST(CavlcMb, InterSyntax) {
  // Three skipped macroblocks, then a P16x16 with cbp 0: ue(3), mb_type ue(0), no ref_idx with
  // one reference, the vector difference, coded_block_pattern ue(0) and nothing after it.
  Coder k(64, 16, headers::kSliceP);
  FrameEnc& e = *k.fe;
  e.num_refs[0] = 1;
  MbRecord skip = MbRecord::fresh(0, 26);
  skip.kind = mb::kPSkip;
  for (int i = 0; i < 3; ++i) e.write_mb_cavlc(skip);
  MbRecord r = MbRecord::fresh(0, 26);
  r.kind = mb::kP16x16;
  r.ref[0].fill(0);
  e.mvd[0][0] = Mv{3, -2};
  e.write_mb_cavlc(r);
  EXPECT_EQ(bits_of(e.bw), "00100" + std::string("1") + se(3) + se(-2) + ue(0));
  // Two references: te(v) is one inverted bit.
  for (int ref = 0; ref < 2; ++ref) {
    Coder k2(16, 16, headers::kSliceP);
    k2.fe->num_refs[0] = 2;
    MbRecord p = MbRecord::fresh(0, 26);
    p.kind = mb::kP16x16;
    p.ref[0].fill(static_cast<int8_t>(ref));
    k2.fe->write_mb_cavlc(p);
    EXPECT_EQ(bits_of(k2.fe->bw), ue(0) + "1" + (ref == 0 ? "1" : "0") + "11" + ue(0));
  }
  // A P-slice I16x16 with mode 2, chroma cbp 1 and luma cbp 0: ue(12).
  Coder k3(16, 16, headers::kSliceP);
  MbRecord i16 = MbRecord::fresh(0, 26);
  i16.kind = mb::kI16x16;
  i16.cbp = 1 << 4;
  k3.fe->i16_mode = 2;
  std::memset(&k3.fe->coefs, 0, sizeof k3.fe->coefs);
  k3.fe->write_mb_cavlc(i16);
  EXPECT_EQ(bits_of(k3.fe->bw).substr(0, 1 + ue(12).size()), "1" + ue(12));
  // The slice ends with the pending run before the trailing bits.
  Coder k4(48, 16, headers::kSliceP, 26, [](config::EncoderConfig& c) { c.cabac = 0; });
  for (int i = 0; i < 2; ++i) k4.fe->write_mb_cavlc(skip);
  const std::vector<uint8_t> end = k4.fe->finish_slice();
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0], 0b01110000);  // ue(2) = 011, then the stop bit
}

TEST(CavlcMb, BPartitionTypes) {
  auto part = [](int8_t r0, int8_t r1) { return PartPred{{}, {r0, r1}}; };
  const PartPred l0 = part(0, -1), l1 = part(-1, 0), bi = part(0, 0);
  struct {
    PartPred a, b;
    int type;
  } cases[] = {{l0, l0, 4},  {l0, l1, 8},  {l0, bi, 12}, {l1, l0, 10}, {l1, l1, 6},
               {l1, bi, 14}, {bi, l0, 16}, {bi, l1, 18}, {bi, bi, 20}};
  for (const auto& c : cases) EXPECT_EQ(b_partition_mb_type(c.a, c.b), c.type);
}

// Which contexts a macroblock's coding moved (a context whose state changed was coded in).
std::vector<int> touched(const uint8_t* before, const uint8_t* after) {
  std::vector<int> t;
  for (int i = 0; i < cabac::kContexts; ++i) {
    if (before[i] != after[i]) t.push_back(i);
  }
  return t;
}
bool has(const std::vector<int>& v, int ctx) {
  return std::find(v.begin(), v.end(), ctx) != v.end();
}
bool any_in(const std::vector<int>& v, int lo, int hi) {
  return std::any_of(v.begin(), v.end(), [&](int c) { return c >= lo && c <= hi; });
}

TEST(CabacMb, Contexts) {
  {
    // PSkip with a skipped left neighbour and no top neighbour: mb_skip_flag in context 11.
    Coder k(32, 16, headers::kSliceP);
    FrameEnc& e = *k.fe;
    e.mbs[0].kind = mb::kPSkip;
    e.mb_index = 1;
    e.mb_x = 1;
    e.avail_left = true;
    MbRecord r = MbRecord::fresh(0, 26);
    r.kind = mb::kPSkip;
    uint8_t before[cabac::kContexts];
    std::memcpy(before, e.cabac.ctx, sizeof before);
    e.write_mb_cabac(r);
    const auto t = touched(before, e.cabac.ctx);
    EXPECT_EQ(t, std::vector<int>{11});
    EXPECT_EQ(e.slice_mbs, 1);  // the first macroblock writes no end_of_slice_flag
    e.cabac.counting = true;
    e.cabac.cost = 0;
    e.write_mb_cabac(r);
    EXPECT_EQ(e.slice_mbs, 2);
    EXPECT_GE(e.cabac.cost, 1u);  // terminate(0) of the macroblock before
  }
  {
    // BDirect: mb_type 0 in one bin, then straight to coded_block_pattern.
    Coder k(16, 16, headers::kSliceB);
    FrameEnc& e = *k.fe;
    MbRecord r = MbRecord::fresh(0, 26);
    r.kind = mb::kBDirect;
    uint8_t before[cabac::kContexts];
    std::memcpy(before, e.cabac.ctx, sizeof before);
    e.write_mb_cabac(r);
    const auto t = touched(before, e.cabac.ctx);
    EXPECT_TRUE(has(t, 24) && has(t, 27) && has(t, 73) && has(t, 77));
    EXPECT_FALSE(any_in(t, 28, 35));
    EXPECT_FALSE(has(t, 60));  // cbp 0: no mb_qp_delta
    EXPECT_FALSE(e.last_dqp_nonzero);
  }
  {
    // I16x16 with cbp 0 writes mb_qp_delta and the DC block, but no AC block.
    Coder k(16, 16);
    FrameEnc& e = *k.fe;
    MbRecord r = MbRecord::fresh(0, 26);
    r.kind = mb::kI16x16;
    std::memset(&e.coefs, 0, sizeof e.coefs);
    e.coefs.luma_dc[0] = 3;
    uint8_t before[cabac::kContexts];
    std::memcpy(before, e.cabac.ctx, sizeof before);
    e.write_mb_cabac(r);
    const auto t = touched(before, e.cabac.ctx);
    EXPECT_TRUE(has(t, 60));
    EXPECT_TRUE(any_in(t, 85, 88));   // DC coded_block_flag
    EXPECT_FALSE(any_in(t, 89, 92));  // AC coded_block_flags
    EXPECT_EQ(r.cbf_bits, 1u << 24);
  }
  {
    // An inter macroblock with cbp 0: no transform_size_8x8_flag, no mb_qp_delta, and the next
    // mb_qp_delta starts in context 60. One reference: no ref_idx. An mvd of 300 is stored as 255.
    Coder k(16, 16, headers::kSliceP);
    FrameEnc& e = *k.fe;
    e.num_refs[0] = 1;
    e.last_dqp_nonzero = true;
    MbRecord r = MbRecord::fresh(0, 26);
    r.kind = mb::kP16x16;
    r.ref[0].fill(0);
    e.mvd[0][0] = Mv{300, 0};
    uint8_t before[cabac::kContexts];
    std::memcpy(before, e.cabac.ctx, sizeof before);
    e.write_mb_cabac(r);
    const auto t = touched(before, e.cabac.ctx);
    EXPECT_FALSE(any_in(t, 399, 401));
    EXPECT_FALSE(any_in(t, 60, 63));
    EXPECT_FALSE(any_in(t, 54, 59));
    EXPECT_TRUE(any_in(t, 40, 46));
    EXPECT_FALSE(e.last_dqp_nonzero);
    for (int b = 0; b < 16; ++b) {
      EXPECT_EQ(r.mvd[2 * b], 255);
      EXPECT_EQ(r.mvd[2 * b + 1], 0);
    }
  }
}

MbRecord inter_record_for_rd() {
  MbRecord r = MbRecord::fresh(0, 26);
  r.kind = mb::kP16x16;
  r.ref[0].fill(0);
  return r;
}

TEST(Rd, KeeperTiesAndPricing) {
  Coder k(16, 16);
  FrameEnc& e = *k.fe;
  rd::RdBest keeper;
  MbRecord a = MbRecord::fresh(0, 26), b = a;
  a.kind = mb::kI16x16;
  b.kind = mb::kI16x16;
  b.chroma_mode = 1;
  std::memset(&e.coefs, 0, sizeof e.coefs);
  keeper.offer(e, a);
  const double first = keeper.best();
  EXPECT_LT(first, 1e300);
  keeper.offer(e, a);  // the same candidate again: an equal cost keeps the first
  EXPECT_EQ(keeper.best(), first);
  // A candidate whose distortion alone reaches the best cost is rejected.
  e.rec[rec_luma(0, 0)] = 255;
  e.rec[rec_luma(1, 0)] = 255;
  keeper.offer(e, b);
  EXPECT_EQ(keeper.best(), first);
  MbRecord out;
  keeper.apply(e, out);
  EXPECT_EQ(out.chroma_mode, 0);
  EXPECT_EQ(e.rd_spare.size(), 1u);
  // CAVLC prices a skip candidate at one bit.
  Coder v(16, 16, headers::kSliceP, 26, [](config::EncoderConfig& c) { c.cabac = 0; });
  MbRecord s = MbRecord::fresh(0, 26);
  s.kind = mb::kPSkip;
  EXPECT_EQ(v.fe->estimate_bits(s), 256u);
  // Pricing a coded candidate leaves the pending skip run to the real stream.
  v.fe->skip_run = 2;
  MbRecord p = inter_record_for_rd();
  EXPECT_EQ(v.fe->estimate_bits(p), 256u * (3 + 1 + 1 + 1 + 1));  // ue(2), mb_type, mvd x/y, cbp
  EXPECT_EQ(v.fe->skip_run, 2u);
}

TEST(RdDeathTest, ApplyWithoutCandidate) {
  Coder k(16, 16);
  rd::RdBest keeper;
  MbRecord r;
  EXPECT_DEATH(keeper.apply(*k.fe, r), "no RD candidate");
}

TEST(Intra, EdgeAvailability) {
  Coder k(16, 16);
  FrameEnc& e = *k.fe;
  e.avail_top = true;
  e.avail_left = false;
  e.avail_topleft = false;
  e.avail_topright = false;
  struct {
    int x, y;
    bool top, left, top_left, top_right;
  } cases[] = {
      {0, 0, true, false, false, true}, {1, 0, true, true, true, true},
      {3, 0, true, true, true, false},  {0, 1, true, false, false, true},
      {1, 1, true, true, true, false},  {1, 2, true, true, true, true},
      {2, 3, true, true, true, true},   {3, 2, true, true, true, false},
  };
  for (const auto& c : cases) {
    const dsp::IntraEdges ed = e.i4_edge(c.x, c.y);
    EXPECT_EQ(ed.has_top, c.top) << c.x << "," << c.y;
    EXPECT_EQ(ed.has_left, c.left) << c.x << "," << c.y;
    EXPECT_EQ(ed.has_top_left, c.top_left) << c.x << "," << c.y;
    EXPECT_EQ(ed.has_top_right, c.top_right) << c.x << "," << c.y;
  }
  // Without above-right samples the last sample above is repeated.
  e.rec[rec_luma(15, -1)] = 77;
  const dsp::IntraEdges ed = e.i4_edge(3, 0);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(ed.top[i], 77);
  struct {
    int k;
    bool top, left, top_left, top_right;
  } eights[] = {{0, true, false, false, true},
                {1, true, true, true, false},
                {2, true, false, false, true},
                {3, true, true, true, false}};
  for (const auto& c : eights) {
    const dsp::IntraEdges ed8 = e.i8_edge(c.k);
    EXPECT_EQ(ed8.has_top, c.top) << c.k;
    EXPECT_EQ(ed8.has_left, c.left) << c.k;
    EXPECT_EQ(ed8.has_top_left, c.top_left) << c.k;
    EXPECT_EQ(ed8.has_top_right, c.top_right) << c.k;
  }
}

TEST(Intra, CornerMacroblockUsesDcOnly) {
  Coder k(16, 16);
  FrameEnc& e = *k.fe;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) *k.src->y.at(x, y) = static_cast<uint8_t>(x * 16);
  }
  e.load_neighbour_pixels();
  EXPECT_EQ(e.analyse_i16().first, 2);  // vertical would suit the picture but has no samples
  EXPECT_EQ(e.intra_chroma(), 0);
  const NxNResult r4 = e.analyse_i4(26, INT32_MAX);
  ASSERT_TRUE(r4.ok);
  EXPECT_EQ(r4.modes[0], 2);
  // A limit one below the cost stops the analysis without a result.
  Coder k2(16, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) *k2.src->y.at(x, y) = static_cast<uint8_t>(x * 16);
  }
  k2.fe->load_neighbour_pixels();
  EXPECT_FALSE(k2.fe->analyse_i4(26, r4.cost - 1).ok);
}

MbRecord intra_record(int qp) {
  MbRecord r = MbRecord::fresh(0, qp);
  r.kind = mb::kI4x4;
  return r;
}
MbRecord inter_record(int8_t ref0, Mv mv, int8_t ref1 = -1, Mv mv1 = {}) {
  MbRecord r = MbRecord::fresh(0, 26);
  r.kind = mb::kP16x16;
  r.ref[0].fill(ref0);
  r.ref[1].fill(ref1);
  r.mv[0].fill(mv);
  r.mv[1].fill(mv1);
  return r;
}

TEST(Deblock, BoundaryStrengths) {
  struct Case {
    const char* what;
    MbRecord c, n;
    int edge;
    uint8_t slice;
    uint8_t expect;
  };
  MbRecord coded = inter_record(0, {});
  coded.nz_mask = 1 << 4;  // block 4: row 1, column 0
  const Case cases[] = {
      {"intra, macroblock edge", intra_record(26), inter_record(0, {}), 0, headers::kSliceP, 4},
      {"intra, internal edge", intra_record(26), intra_record(26), 1, headers::kSliceI, 3},
      {"same motion", inter_record(0, {2, 2}), inter_record(0, {5, -1}), 0, headers::kSliceP, 0},
      {"vectors 4 apart", inter_record(0, {0, 0}), inter_record(0, {4, 0}), 0, headers::kSliceP, 1},
      {"other reference", inter_record(1, {}), inter_record(0, {}), 0, headers::kSliceP, 1},
      {"coefficients", coded, inter_record(0, {}), 0, headers::kSliceP, 2},
      {"B: one list against two", inter_record(0, {}, 0, {}), inter_record(0, {}), 0,
       headers::kSliceB, 1},
      {"B: same list and index, close", inter_record(-1, {}, 0, {1, 1}),
       inter_record(-1, {}, 0, {3, 3}), 0, headers::kSliceB, 0},
      {"B: other lists", inter_record(-1, {}, 0, {}), inter_record(0, {}), 0, headers::kSliceB, 1},
      {"B: two vectors each, close", inter_record(0, {}, 1, {2, 0}),
       inter_record(0, {3, 0}, 1, {0, 0}), 0, headers::kSliceB, 0},
      {"B: two vectors each, far", inter_record(0, {}, 1, {}), inter_record(0, {}, 1, {0, 4}), 0,
       headers::kSliceB, 1},
      // Index 0 of list 0 and index 0 of list 1 are different pictures: never a match.
      {"B: crosswise indices", inter_record(0, {}, 1, {}), inter_record(1, {}, 0, {}), 0,
       headers::kSliceB, 1},
  };
  for (const Case& c : cases) {
    uint8_t bs[4];
    edge_strengths(c.c, c.n, 0, c.edge, c.slice, bs);
    const uint8_t row = std::string(c.what) == "coefficients" ? 1 : 0;
    EXPECT_EQ(bs[row], c.expect) << c.what;
  }
  EXPECT_TRUE(uniform_mb(inter_record(0, {1, 2})));
  EXPECT_FALSE(uniform_mb(coded));
  EXPECT_FALSE(uniform_mb(intra_record(26)));
}

// A 32x16 picture with two macroblocks whose reconstruction has steps at every 4th column.
struct StepPicture {
  explicit StepPicture(int qp, MbRecord left, MbRecord right) : k(32, 16, headers::kSliceP, qp) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 32; ++x) *k.recon->y.at(x, y) = static_cast<uint8_t>(100 + 4 * (x / 4));
    }
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 16; ++x) {
        *k.recon->u.at(x, y) = static_cast<uint8_t>(100 + 4 * (x / 4));
        *k.recon->v.at(x, y) = 128;
      }
    }
    left.qp = right.qp = static_cast<int8_t>(qp);
    k.fe->mbs[0] = left;
    k.fe->mbs[1] = right;
  }
  // Columns of the first luma row that the filter changed.
  std::string changed() {
    std::string s;
    for (int x = 0; x < 32; ++x) s += *k.recon->y.at(x, 0) == 100 + 4 * (x / 4) ? '.' : 'x';
    return s;
  }
  Coder k;
};

TEST(Deblock, Filtering) {
  {
    StepPicture p(15, intra_record(15), intra_record(15));
    p.k.fe->deblock_mb(0, 0);
    p.k.fe->deblock_mb(1, 0);
    EXPECT_EQ(p.changed(), std::string(32, '.')) << "QP 15: indexA 15 has alpha 0";
  }
  {
    StepPicture p(30, intra_record(30), intra_record(30));
    p.k.fe->deblock_mb(0, 0);
    // The picture's left border is never filtered; the internal edges at 4, 8 and 12 are.
    const std::string c = p.changed();
    EXPECT_EQ(c.substr(0, 2), "..") << c;
    for (int x : {3, 4, 7, 11, 12}) EXPECT_EQ(c[x], 'x') << x << " " << c;
  }
  {
    MbRecord a = intra_record(30);
    a.kind = mb::kI8x8;
    a.t8x8 = 1;
    StepPicture p(30, a, a);
    p.k.fe->deblock_mb(0, 0);
    // With the 8x8 transform only internal edge 2 (column 8) is filtered.
    const std::string c = p.changed();
    EXPECT_EQ(c.substr(0, 6), "......") << c;
    EXPECT_EQ(c.substr(10, 6), "......") << c;
    EXPECT_EQ(c[7], 'x') << c;
  }
  {
    MbRecord s = inter_record(0, {});
    s.kind = mb::kPSkip;
    StepPicture p(30, s, s);
    p.k.fe->deblock_mb(0, 0);
    p.k.fe->deblock_mb(1, 0);
    EXPECT_EQ(p.changed(), std::string(32, '.')) << "skip beside identical skip";
  }
}

TEST(CodingLoop, DeblockingMask) {
  Coder k(16, 16, headers::kSliceP);
  FrameEnc& e = *k.fe;
  std::memset(&e.coefs, 0, sizeof e.coefs);
  e.coefs.luma4[5][7] = -1;
  e.coefs.luma4[14][0] = 2;
  MbRecord r = inter_record(0, {});
  r.cbp = 0x9;
  EXPECT_EQ(e.nz_dblk_mask(r), (1 << 5) | (1 << 14));
  r.t8x8 = 1;
  EXPECT_EQ(e.nz_dblk_mask(r), 0x0033 | 0xCC00);
  r.cbp = 0x10;  // chroma only
  EXPECT_EQ(e.nz_dblk_mask(r), 0);
  r.kind = mb::kPSkip;
  r.cbp = 0xF;
  EXPECT_EQ(e.nz_dblk_mask(r), 0);
}

TEST(CodingLoop, MacroblockQp) {
  struct {
    float pic, offset;
    int qp;
  } cases[] = {{25.0f, 0.5f, 26},  {0.0f, -0.5f, 0},   {0.5f, -1.0f, 0},
               {26.0f, -0.5f, 26}, {30.0f, -1.5f, 29}, {50.0f, 5.0f, 51},
               {20.0f, NAN, 0},    {30.0f, 0.49f, 30}, {10.0f, -30.0f, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(mb_qp_of(c.pic, c.offset), c.qp) << c.pic << " " << c.offset;
}

TEST(Residual, Details) {
  EXPECT_EQ(weights8()[0], 1.0f / 64);
  EXPECT_EQ(weights8()[9], 1.0f / 144);
  EXPECT_EQ(weights8()[18], 1.0f / 36);
  EXPECT_EQ(chroma_qp(51, 0), 39);
  EXPECT_EQ(chroma_qp(5, -12), 0);
  EXPECT_EQ(chroma_qp(29, 0), 29);
  EXPECT_EQ(chroma_qp(30, 0), 29);
  EXPECT_EQ(chroma_qp(40, 12), 39);
  {
    // A 4x4 intra block whose prediction equals the source: no levels, rec unchanged.
    Coder k(16, 16);
    FrameEnc& e = *k.fe;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        *k.src->y.at(x, y) = static_cast<uint8_t>(x * 30 + y);
        e.rec[rec_luma(x, y)] = static_cast<uint8_t>(x * 30 + y);
      }
    }
    const auto before = e.rec;
    EXPECT_FALSE(e.encode_i4_block(0, 10));
    EXPECT_EQ(e.rec, before);
  }
  {
    // Intra 16x16 whose 4x4 blocks differ from the prediction by a constant each: DC levels
    // only, luma cbp 0, and a reconstruction close to the source.
    Coder k(16, 16);
    FrameEnc& e = *k.fe;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        *k.src->y.at(x, y) = static_cast<uint8_t>(100 + 8 * ((x / 4) + (y / 4)));
        e.rec[rec_luma(x, y)] = 100;
      }
    }
    EXPECT_EQ(e.encode_i16_residual(20), 0);
    EXPECT_TRUE(e.luma_dc_nz);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        EXPECT_NEAR(e.rec[rec_luma(x, y)], *k.src->y.at(x, y), 2) << x << "," << y;
      }
    }
  }
}

// Inter residual of a constant difference d over the 4x4 block 0 (or the 8x8 block 0): only DC
// levels.
TEST(Residual, Decimation) {
  for (int decimate : {1, 0}) {
    Coder k(16, 16, headers::kSliceP, 26, [](config::EncoderConfig& c) { c.cabac = 0; });
    FrameEnc& e = *k.fe;
    e.an.dct_decimate = static_cast<uint8_t>(decimate);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        e.rec[rec_luma(x, y)] = 100;
        *k.src->y.at(x, y) = static_cast<uint8_t>(x < 4 && y < 4 ? 103 : 100);
      }
    }
    const FrameEnc::InterLuma r = e.encode_inter_luma4(26);
    // A single level 1 at the start of the scan scores 3: emptied when decimating.
    EXPECT_EQ(r.cbp, decimate ? 0 : 1);
    EXPECT_EQ(r.mask, decimate ? 0 : 1);
    EXPECT_EQ(e.coefs.luma4[0][0], decimate ? 0 : 1);
  }
  bool saw_one = false, saw_two = false;
  for (int d = 1; d < 60; ++d) {
    int16_t plain[64];
    bool coded[2];
    for (int decimate : {0, 1}) {
      Coder k(16, 16, headers::kSliceP);
      FrameEnc& e = *k.fe;
      e.an.dct_decimate = static_cast<uint8_t>(decimate);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          e.rec[rec_luma(x, y)] = 100;
          *k.src->y.at(x, y) = static_cast<uint8_t>(100 + d);
        }
      }
      coded[decimate] = e.encode_8x8_block(0, 30, false);
      if (decimate == 0) std::memcpy(plain, e.coefs.luma8[0], sizeof plain);
    }
    int nonzero = 0;
    for (int16_t v : plain) nonzero += v != 0;
    if (nonzero != 1) continue;
    if (std::abs(plain[0]) == 1) {
      saw_one = true;
      EXPECT_FALSE(coded[1]) << d;
    } else if (std::abs(plain[0]) == 2) {
      saw_two = true;
      EXPECT_TRUE(coded[1]) << "a level of 2 is never decimated, d " << d;
    }
    EXPECT_TRUE(coded[0]) << d;
  }
  EXPECT_TRUE(saw_one && saw_two);
}

TEST(AdaptiveQuant, EnergiesAndOffsets) {
  auto flat = frame::Frame::with_hpel(32, 16, false);
  for (frame::Plane* p : {&flat->y, &flat->u, &flat->v})
    std::fill(p->data.begin(), p->data.end(), 90);
  // The right macroblock: luma columns alternating 0 and 255, chroma flat.
  for (int y = 0; y < 16; ++y) {
    for (int x = 16; x < 32; ++x) *flat->y.at(x, y) = (x % 2) ? 255 : 0;
  }
  const std::vector<float> e = aq_energies(*flat, 2, 1, nullptr, nullptr);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], 0.0f);
  EXPECT_FLOAT_EQ(e[1], std::log2(4161600.0f));
  const float k = 1.0397f, ref = 14.427f;
  EXPECT_FLOAT_EQ(aq_offsets(*flat, 2, 1, 1, 1.0f)[0], -ref * k);
  EXPECT_GT(aq_offsets(*flat, 2, 1, 1, 1.0f)[0], -15.0f);
  EXPECT_EQ(aq_offsets(*flat, 2, 1, 1, 2.0f)[0], -15.0f);
  for (float o : aq_offsets(*flat, 2, 1, 1, 100.0f)) EXPECT_LE(std::fabs(o), 15.0f);
  // Mode 2 against the picture's mean: equal energies give 0.
  auto same = frame::Frame::with_hpel(32, 16, false);
  for (frame::Plane* p : {&same->y, &same->u, &same->v})
    std::fill(p->data.begin(), p->data.end(), 7);
  for (float o : aq_offsets(*same, 2, 1, 2, 1.0f)) EXPECT_EQ(o, 0.0f);
  // Known energies are taken from the cache.
  const std::vector<uint8_t> marks = {0, 1};
  const std::vector<float> values = {0.0f, 3.5f};
  EXPECT_EQ(aq_energies(*flat, 2, 1, &marks, &values)[1], 3.5f);
}

}  // namespace
}  // namespace video_encoder::enc
