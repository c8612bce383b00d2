// The inter coder's exact rules: motion search ties, windows, early stops and the quick search;
// bi-prediction and chroma interpolation; the P skip bound, the static reference; the B skip
// bound; change stamps; two motion searches filling one lazy reference at once; and the trellis
// quantiser's choices, level prices and skip conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "cabac_tables.h"
#include "config.h"
#include "dsp/mc.h"
#include "enc/picture_coder.h"
#include "enc/trellis.h"
#include "encoder/encoder.h"
#include "frame.h"
#include "headers.h"
#include "quant.h"
#include "refpic.h"

namespace video_encoder::enc {
namespace {

using Fill = std::function<uint8_t(int x, int y)>;

void fill(frame::Frame& f, const Fill& luma, uint8_t chroma = 128) {
  for (size_t y = 0; y < f.y.height; ++y) {
    for (size_t x = 0; x < f.y.width; ++x) {
      *f.y.at(static_cast<ptrdiff_t>(x), static_cast<ptrdiff_t>(y)) =
          luma(static_cast<int>(x), static_cast<int>(y));
    }
  }
  for (frame::Plane* p : {&f.u, &f.v}) {
    for (size_t y = 0; y < p->height; ++y) {
      std::memset(p->at(0, static_cast<ptrdiff_t>(y)), chroma, p->width);
    }
  }
  f.y.pad_all();
  f.u.pad_all();
  f.v.pad_all();
}

// A picture coder of slice type `kind` over a w x h source, with references added per list.
struct Coder {
  Coder(int w, int h, uint8_t kind, int qp,
        const std::function<void(config::EncoderConfig&)>& tweak)
      : cfg(config::EncoderConfig::make(w, h)) {
    tweak(cfg);
    EXPECT_TRUE(cfg.validate().ok());
    sp = std::make_shared<headers::StreamParams>(headers::StreamParams::from_config(cfg));
    quant = std::make_shared<quant::QuantTables>(quant::QuantTables::make(18, 21));
    src = std::shared_ptr<frame::Frame>(
        frame::Frame::with_hpel(16 * sp->mb_width, 16 * sp->mb_height, false));
    recon = frame::Frame::with_hpel(16 * sp->mb_width, 16 * sp->mb_height, false);
    fill(*src, [](int, int) { return 128; });
    fe = std::make_unique<FrameEnc>(sp, cfg.analysis, quant, src.get(), recon.get(), kind, qp);
  }
  // A reference whose reconstruction and source both hold `luma`.
  std::shared_ptr<refpic::RefPic> add_ref(int list, const Fill& luma, bool hpel = true) {
    auto f =
        std::shared_ptr<frame::Frame>(frame::Frame::with_hpel(src->y.width, src->y.height, hpel));
    fill(*f, luma);
    f->luma_rows_ready.store(static_cast<int32_t>(f->y.height) + 64);
    auto s =
        std::shared_ptr<frame::Frame>(frame::Frame::with_hpel(src->y.width, src->y.height, false));
    fill(*s, luma);
    auto r = std::make_shared<refpic::RefPic>(f, s, 0, 0);
    r->colocated.assign(sp->mb_width * sp->mb_height, refpic::ColocatedMb{});
    fe->refs[list].push_back(r);
    fe->num_refs[list] = static_cast<int>(fe->refs[list].size());
    return r;
  }
  void at(int mx, int my) {
    fe->mb_x = mx;
    fe->mb_y = my;
    fe->mb_index = my * fe->mb_width + mx;
  }
  config::EncoderConfig cfg;
  std::shared_ptr<headers::StreamParams> sp;
  std::shared_ptr<quant::QuantTables> quant;
  std::shared_ptr<frame::Frame> src;
  std::unique_ptr<frame::Frame> recon;
  std::unique_ptr<FrameEnc> fe;
};

void integer_search(config::EncoderConfig& c) {
  c.analysis.subme = 0;
  c.analysis.me_method = 0;
  c.analysis.me_range = 16;
}

TEST(MotionSearch, VectorBits) {
  EXPECT_EQ(mv_bits(Mv{}, Mv{}), 2u);
  EXPECT_EQ(mv_bits(Mv{4, 0}, Mv{}), 7u + 1u);   // d = 4: code number 7, seven bits
  EXPECT_EQ(mv_bits(Mv{-4, 0}, Mv{}), 7u + 1u);  // d = -4: code number 8, seven bits
  EXPECT_EQ(mv_bits(Mv{1, 1}, Mv{1, 1}), 2u);
}

TEST(MotionSearch, EqualCostsKeepTheEarlierCandidate) {
  // Stripes of period 8: the source, shifted by 4, matches the reference at -4 and +4 equally.
  Coder c(64, 64, headers::kSliceP, 26, integer_search);
  auto stripes = [](int shift) {
    return [shift](int x, int) -> uint8_t { return ((x + shift) % 8) < 4 ? 50 : 200; };
  };
  fill(*c.src, stripes(4));
  c.add_ref(0, stripes(0));
  c.at(1, 1);
  const Mv left{-16, 0}, right{16, 0};
  const Mv a[2] = {left, right}, b[2] = {right, left};
  EXPECT_EQ(c.fe->me_part(0, 0, 0, 0, 16, 16, Mv{}, a).mv, left);
  EXPECT_EQ(c.fe->me_part(0, 0, 0, 0, 16, 16, Mv{}, b).mv, right);
}

TEST(PDecision, LookaheadAndHintVectorsAreCandidates) {
  // Text-like noise moved by 24 rows: too far for a diamond around the zero vector, found at once
  // from a lookahead or a valid hint vector; an invalid hint is not used.
  auto noise = [](int x, int y) {
    uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    v ^= v >> 13;
    return static_cast<uint8_t>((v * 2654435761u) >> 24);
  };
  const Mv far{0, 96};
  for (int variant = 0; variant < 3; ++variant) {
    Coder c(64, 128, headers::kSliceP, 26, [](config::EncoderConfig& cfg) {
      cfg.analysis.me_method = 0;
      cfg.analysis.subme = 0;
      cfg.analysis.early_skip = 0;
    });
    fill(*c.src, [&](int x, int y) { return noise(x, y + 24); });
    c.add_ref(0, noise);
    c.at(1, 3);
    const size_t mbs = static_cast<size_t>(c.fe->mb_width * c.fe->mb_height);
    if (variant == 0) c.fe->la_mvs[0].assign(mbs, far);
    if (variant >= 1)
      c.fe->hint_mvs[0].assign(mbs,
                               FrameEnc::HintMv{variant == 1 ? uint16_t{1} : uint16_t{0}, far});
    c.fe->encode_mb();
    EXPECT_EQ(c.fe->mbs[static_cast<size_t>(c.fe->mb_index)].mv[0][0] == far, variant < 2)
        << variant;
  }
}

TEST(MotionSearch, Windows) {
  // Flat content: every position has SAD 0, so the search ends as near the prediction as the
  // window lets it.
  Coder c(320, 640, headers::kSliceP, 26, integer_search);
  c.add_ref(0, [](int, int) { return 128; });
  c.at(0, 0);
  const MeWindow w0 = c.fe->me_window();
  EXPECT_EQ(w0.x0, -40);
  EXPECT_EQ(w0.y0, -32);  // -40, limited by the vertical range of 32
  EXPECT_EQ(c.fe->me_part(0, 0, 0, 0, 16, 16, Mv{-400, -400}, {}).mv, (Mv{-160, -128}));
  c.at(10, 20);
  const MeWindow w = c.fe->me_window();
  EXPECT_EQ(w.y0, -32);
  EXPECT_EQ(w.y1, 32);
  EXPECT_EQ(w.x0, -200);
  EXPECT_EQ(w.x1, 16 * 10 + 24);
  EXPECT_EQ(c.fe->me_part(0, 0, 0, 0, 16, 16, Mv{2000, 2000}, {}).mv, (Mv{4 * 184, 128}));
}

TEST(MotionSearch, EarlyStopAndQuickSearch) {
  // The reference is 2 above the source up to the block's right edge and equal to it further right,
  // so the SAD falls step by step to the right of the start.
  struct Case {
    const char* what;
    int32_t stop_sad;
    int extra;  // added to one sample of the start block
    bool quick;
    int expect_x;  // -1: further than 8
  };
  const Case cases[] = {
      {"SAD 512 at the 2-per-sample stop", 512, 0, false, 0},
      {"SAD 513 is refined", 512, 1, false, -1},
      {"no stop", 0, 0, false, -1},
      {"quick search: two diamond rounds", 0, 0, true, 8},
  };
  for (const Case& k : cases) {
    Coder c(96, 48, headers::kSliceP, 26, [&](config::EncoderConfig& cfg) {
      integer_search(cfg);
      cfg.analysis.me_stop_sad = k.stop_sad;
    });
    fill(*c.src, [](int, int) { return 100; });
    c.add_ref(0, [&](int x, int y) -> uint8_t {
      if (x == 16 && y == 16) return static_cast<uint8_t>(102 + k.extra);
      return x < 32 ? 102 : 100;
    });
    c.at(1, 1);
    c.fe->me_quick = k.quick;
    const MeResult r = c.fe->me_part(0, 0, 0, 0, 16, 16, Mv{}, {});
    if (k.expect_x >= 0) {
      EXPECT_EQ(r.mv, (Mv{static_cast<int16_t>(k.expect_x), 0})) << k.what;
    } else {
      EXPECT_GT(r.mv.x, 32) << k.what;
    }
  }
}

TEST(MotionCompensation, BiPredictionAndChroma) {
  Coder c(32, 32, headers::kSliceB, 26, [](config::EncoderConfig&) {});
  c.add_ref(0, [](int, int) { return 10; });
  c.add_ref(1, [](int, int) { return 11; });
  c.at(0, 0);
  PartPred p;
  p.ref[0] = p.ref[1] = 0;
  p.mv[0] = Mv{4, 0};
  p.mv[1] = Mv{-8, 4};
  c.fe->mc_bi(p, 0, 0, 16, 16);
  EXPECT_EQ(c.fe->rec[rec_luma(0, 0)], 11);  // (10 + 11 + 1) >> 1
  EXPECT_EQ(c.fe->rec[rec_luma(15, 15)], 11);
  EXPECT_EQ(c.fe->rec[rec_chroma(1, 7, 7)], 128);
  // A chroma fraction of 0 copies; a half fraction averages the neighbours.
  const uint8_t plane[3 * 3] = {10, 20, 0, 30, 40, 0, 0, 0, 0};
  uint8_t out[1];
  dsp::mc::chroma_pred(plane, 3, 0, 0, out, 1, 1, 1);
  EXPECT_EQ(out[0], 10);
  dsp::mc::chroma_pred(plane, 3, 4, 4, out, 1, 1, 1);
  EXPECT_EQ(out[0], 25);
}

TEST(PDecision, SkipSadBoundAndStaticReference) {
  // QP 24, skip_sad_scale 16: the bound is 160. One sample in each of n columns a step away from
  // the reference gives SAD n and nothing to code; the skip test decides before any search (no
  // analysis cost is summed). With a preset's own bound (medium's: 64 steps' worth), a
  // reference's coding noise of a step on every sample (SAD 256) is still tried before any search.
  struct Case {
    int sad;
    float factor;  // 0: the preset's own
    bool searchFree;
  };
  for (const Case& k : {Case{160, 16, true}, Case{161, 16, false}, Case{256, 0, true}}) {
    Coder c(64, 64, headers::kSliceP, 24, [&](config::EncoderConfig& cfg) {
      cfg.analysis.early_skip = 0;
      cfg.analysis.b_static_skip = 0;
      if (k.factor > 0) cfg.analysis.skip_sad_factor = k.factor;
    });
    fill(*c.src, [&](int x, int y) -> uint8_t {
      return static_cast<uint8_t>(100 + ((y * 16 + x) < k.sad && x < 16 && y < 16 ? 1 : 0));
    });
    c.add_ref(0, [](int, int) { return 100; });
    c.at(0, 0);
    c.fe->encode_mb();
    EXPECT_EQ(c.fe->mbs[0].kind, mb::kPSkip) << k.sad;
    EXPECT_EQ(c.fe->cost_sum == 0, k.searchFree) << k.sad;
  }
  // The source equals the source of reference 2 only: a 16x16 partition on it, zero vector, no
  // residual, without a search.
  Coder c(64, 64, headers::kSliceP, 24,
          [](config::EncoderConfig& cfg) { cfg.analysis.b_static_skip = 1; });
  fill(*c.src, [](int x, int y) { return static_cast<uint8_t>((x * 7 + y * 3) & 255); });
  c.add_ref(0, [](int, int) { return 10; });
  c.add_ref(0, [](int, int) { return 20; });
  c.add_ref(0, [](int x, int y) { return static_cast<uint8_t>((x * 7 + y * 3) & 255); });
  c.at(0, 0);
  c.fe->encode_mb();
  const MbRecord& r = c.fe->mbs[0];
  EXPECT_EQ(r.kind, mb::kP16x16);
  EXPECT_EQ(r.ref[0][0], 2);
  EXPECT_EQ(r.mv[0][0], Mv{});
  EXPECT_EQ(r.cbp, 0);
  EXPECT_EQ(c.fe->fast_skip_count, 1);
  EXPECT_EQ(c.fe->cost_sum, 0u);
}

TEST(BDecision, SkipSadBound) {
  // With the B skip scale at 16 and QP 24 the bound is 160, as in P pictures; the test is strict.
  for (const int sad : {159, 160}) {
    Coder c(64, 64, headers::kSliceB, 24, [](config::EncoderConfig& cfg) {
      cfg.analysis.early_skip = 0;
      cfg.analysis.b_static_skip = 0;
      cfg.analysis.b_direct_sad_factor = 16.0f;
    });
    fill(*c.src, [&](int x, int y) -> uint8_t {
      return static_cast<uint8_t>(100 + ((y * 16 + x) < sad && x < 16 && y < 16 ? 1 : 0));
    });
    c.add_ref(0, [](int, int) { return 100; });
    c.add_ref(1, [](int, int) { return 100; });
    c.at(0, 0);
    c.fe->encode_mb();
    EXPECT_EQ(c.fe->mbs[0].kind, mb::kBSkip) << sad;
    EXPECT_EQ(c.fe->cost_sum == 0, sad == 159) << sad;
  }
}

TEST(BDecision, SpatialDirect) {
  Coder c(64, 64, headers::kSliceB, 26, [](config::EncoderConfig&) {});
  c.add_ref(0, [](int, int) { return 100; });
  auto l1 = c.add_ref(1, [](int, int) { return 100; });
  // No neighbour with a reference: reference 0 in both lists, zero vectors, and the co-located
  // picture is not read (it holds no data here).
  l1->colocated.clear();
  c.at(1, 1);
  c.fe->set_availability();
  c.fe->load_motion_caches();
  DirectPred d = c.fe->direct_spatial();
  EXPECT_EQ(d.ref[0], 0);
  EXPECT_EQ(d.ref[1], 0);
  for (int l = 0; l < 2; ++l) {
    for (const Mv& v : d.mv[l]) EXPECT_EQ(v, Mv{});
  }
  // Neighbours on list-0 reference 1 and list-1 reference 0 moving by (8, -4): the smallest
  // reference per list and its median vector; list 1's vector becomes zero in the quadrants whose
  // co-located block is still (reference 0, vector within one quarter sample), list 0's does not
  // (its reference is not 0).
  l1->colocated.assign(16, refpic::ColocatedMb{});
  refpic::ColocatedMb& col = l1->colocated[static_cast<size_t>(c.fe->mb_index)];
  col.ref_idx = {0, 0, 1, -1};
  col.mv = {Mv{1, -1}, Mv{2, 0}, Mv{0, 0}, Mv{0, 0}};
  for (int l = 0; l < 2; ++l) {
    for (int cell : {mb::MotionCache::cell(-1, 0), mb::MotionCache::cell(0, -1),
                     mb::MotionCache::cell(4, -1)}) {
      c.fe->mc[l].ref[cell] = static_cast<int8_t>(l == 0 ? 1 : 0);
      c.fe->mc[l].mv[cell] = Mv{8, -4};
    }
  }
  d = c.fe->direct_spatial();
  EXPECT_EQ(d.ref[0], 1);
  EXPECT_EQ(d.ref[1], 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(d.mv[0][k], (Mv{8, -4})) << k;
    EXPECT_EQ(d.mv[1][k], (k == 0 ? Mv{} : Mv{8, -4})) << k;
  }
}

TEST(InterHelpers, ChangeStampsAnswerWithoutSamples) {
  Coder c(32, 32, headers::kSliceP, 26, [](config::EncoderConfig&) {});
  auto ref = c.add_ref(0, [](int, int) { return 90; });
  c.at(1, 0);
  EXPECT_EQ(c.fe->src_diff_vs(*ref, 255), 128 - 90);
  // Stamps that say macroblock 1 last changed in picture 3 while the reference is picture 5: no
  // difference, although the samples differ.
  c.src->index = 7;
  c.src->stamps = {7, 3, 7, 7};
  ref->source->index = 5;
  ref->source->stamps = {5, 3, 5, 5};
  EXPECT_EQ(c.fe->src_diff_vs(*ref, 0), 0);
  c.src->stamps[1] = 6;
  EXPECT_EQ(c.fe->src_diff_vs(*ref, 0), 128 - 90);
  // Chroma is measured only when luma is within the limit.
  EXPECT_EQ(c.fe->src_diff_vs(*ref, 10), 128 - 90);
  ref->source = nullptr;
  EXPECT_EQ(c.fe->src_diff_vs(*ref, 0), 255);
}

TEST(MotionSearch, TwoSearchesFillOneLazyReference) {
  // Two picture coders search the same lazily filled reference at once; each tile is computed
  // once and both find what a search on a completely filled reference finds.
  auto texture = [](int x, int y) {
    return static_cast<uint8_t>((x * x + 3 * y * y + x * y) & 255);
  };
  auto shifted = [&](int x, int y) { return texture(x + 3, y + 1); };
  auto make = [&]() {
    auto c = std::make_unique<Coder>(128, 64, headers::kSliceP, 26,
                                     [](config::EncoderConfig& cfg) { cfg.analysis.subme = 7; });
    fill(*c->src, shifted);
    c->at(3, 1);
    return c;
  };
  auto a = make(), b = make(), eager = make();
  auto lazy_ref = a->add_ref(0, texture, true);
  b->fe->refs[0].push_back(lazy_ref);
  b->fe->num_refs[0] = 1;
  auto full = eager->add_ref(0, texture, true);
  full->frame->ensure_hpel(-62, -62, 200, 200);
  const uint64_t done0 = frame::TILES_DONE.load();
  const Mv hint[1] = {Mv{12, 4}};
  MeResult ra, rb;
  std::thread ta([&] { ra = a->fe->me_part(0, 0, 0, 0, 16, 16, Mv{}, hint); });
  std::thread tb([&] { rb = b->fe->me_part(0, 0, 0, 0, 16, 16, Mv{}, hint); });
  ta.join();
  tb.join();
  const MeResult re = eager->fe->me_part(0, 0, 0, 0, 16, 16, Mv{}, hint);
  EXPECT_EQ(ra.mv, re.mv);
  EXPECT_EQ(rb.mv, re.mv);
  EXPECT_EQ(ra.cost, re.cost);
  EXPECT_EQ(re.mv, (Mv{12, 4}));
  size_t computed = 0;
  for (size_t i = 0; i < lazy_ref->frame->tile_rows(); ++i) {
    for (size_t j = 0; j < lazy_ref->frame->tile_columns(); ++j) {
      computed += lazy_ref->frame->tile_state(i, j) == 2;
    }
  }
  EXPECT_EQ(frame::TILES_DONE.load() - done0, computed);
}

// A trellis over coefficients of one step size (multiplier 2, shift 4: step 8), weight 1, with
// every context state at 0, where each bin costs exactly one bit.
struct TrellisRun {
  std::array<uint8_t, cabac::kContexts> states{};
  std::array<uint16_t, 64> sig{}, last{};
  std::vector<trellis::PathNode> path;
  std::vector<int16_t> run(std::vector<int32_t> coef, float lambda, bool* any = nullptr) {
    for (size_t i = 0; i < 64; ++i) {
      sig[i] = static_cast<uint16_t>(105 + i);
      last[i] = static_cast<uint16_t>(166 + i);
    }
    const int n = static_cast<int>(coef.size());
    std::vector<uint32_t> mf(coef.size(), 2);
    std::vector<float> step(coef.size(), 8.0f), weight(coef.size(), 1.0f);
    std::vector<int16_t> out(coef.size(), 99);
    const trellis::BlockContexts ctx{states.data(), sig.data(), last.data(), 227};
    const bool r = trellis::trellis_block(ctx, n, coef.data(), mf.data(), 4, step.data(),
                                          weight.data(), lambda, out.data(), path);
    if (any != nullptr) *any = r;
    return out;
  }
};

TEST(Trellis, BlockChoices) {
  TrellisRun t;
  bool any = true;
  // Rounded levels all 0: nothing beyond the cleared path list.
  EXPECT_EQ(t.run({3, -3, 0, 2}, 1.0f, &any), (std::vector<int16_t>{0, 0, 0, 0}));
  EXPECT_FALSE(any);
  EXPECT_EQ(t.path.size(), 1u);
  // A single coefficient 6 (rounded level 1, error (6 - 8)^2 = 4) costs 4 + 4 lambda coded
  // (significance, last, one level bin and the sign, a bit each) against 36 for nothing: kept only
  // while lambda < 8.
  EXPECT_EQ(t.run({6, 0, 0, 0}, 7.99f, &any), (std::vector<int16_t>{1, 0, 0, 0}));
  EXPECT_TRUE(any);
  EXPECT_EQ(t.run({-6, 0, 0, 0}, 7.99f), (std::vector<int16_t>{-1, 0, 0, 0}));
  EXPECT_EQ(t.run({6, 0, 0, 0}, 8.0f, &any), (std::vector<int16_t>{0, 0, 0, 0}));
  EXPECT_FALSE(any);
  // Lambda 0: the smallest error per coefficient; 12 and 20 lie halfway between two levels and
  // take the smaller.
  EXPECT_EQ(t.run({12, -20, 3, 9}, 0.0f), (std::vector<int16_t>{1, -2, 0, 1}));
}

TEST(Trellis, LevelPrice) {
  TrellisRun t;
  t.states[227 + 1] = 2 * 20 + 1;  // first bin: pStateIdx 20, MPS 1
  t.states[227 + 5] = 2 * 40;      // other bins: pStateIdx 40, MPS 0
  const trellis::BlockContexts ctx{t.states.data(), nullptr, nullptr, 227};
  const float one_first = cabac::BIN_COST[2 * 20 + 1] / 256.0f;
  const float one_other = cabac::BIN_COST[2 * 40] / 256.0f;
  const float zero_other = cabac::BIN_COST[2 * 40 + 1] / 256.0f;
  // 20: the first bin, 13 unary bins in the other context and 5 bits of Exp-Golomb for 5.
  EXPECT_FLOAT_EQ(trellis::level_bits(ctx, 20, 1, 5), one_first + 13 * one_other + 5);
  EXPECT_FLOAT_EQ(trellis::level_bits(ctx, 15, 1, 5), one_first + 13 * one_other + 1);
  EXPECT_FLOAT_EQ(trellis::level_bits(ctx, 3, 1, 5), one_first + one_other + zero_other);
  EXPECT_FLOAT_EQ(trellis::level_bits(ctx, 1, 1, 5), cabac::BIN_COST[2 * 20] / 256.0f);
}

TEST(Trellis, RecodedMacroblockBecomesASkip) {
  // A P16x16 macroblock on reference 0 without residual after the trellis is a PSkip when its
  // vector is the skip vector (zero in the corner), else it stays P16x16 with pattern 0.
  for (const Mv mv : {Mv{}, Mv{4, 0}}) {
    Coder c(32, 32, headers::kSliceP, 26,
            [](config::EncoderConfig& cfg) { cfg.analysis.trellis = 1; });
    fill(*c.src, [](int, int) { return 77; });
    c.add_ref(0, [](int, int) { return 77; });
    c.at(0, 0);
    c.fe->set_availability();
    c.fe->load_motion_caches();
    MbRecord r = MbRecord::fresh(0, 26);
    r.kind = mb::kP16x16;
    r.ref[0].fill(0);
    r.mv[0].fill(mv);
    r.cbp = 0x11;
    EXPECT_EQ(c.fe->recode_with_trellis(r), 0);
    EXPECT_EQ(r.kind, mv == Mv{} ? mb::kPSkip : mb::kP16x16);
    EXPECT_EQ(r.cbp, 0);
    EXPECT_FALSE(c.fe->trellis_all);
  }
}

TEST(RefPic, WaitAndPublish) {
  refpic::RefPic r(nullptr, nullptr, 0, 0);
  EXPECT_EQ(r.rows_done(), -64);
  r.wait(-64);  // at or below the count: returns at once
  std::atomic<bool> woke{false};
  std::thread t([&] {
    r.wait(100);
    woke = true;
  });
  r.publish(50);
  r.publish(20);  // lower: changes nothing
  EXPECT_EQ(r.rows_done(), 50);
  r.publish(refpic::kComplete);
  t.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(r.rows_done(), refpic::kComplete);
}

TEST(Driver, PictureJobsOverlapRowByRow) {
  // A P picture's job started before its reference's job waits for the reference's rows as they
  // are published and fills the reference's half-sample tiles on demand; its packet equals the
  // one of coding the two pictures one after the other.
  config::EncoderConfig cfg = config::EncoderConfig::make(64, 160);
  cfg.analysis.mv_range_v = 16;
  ASSERT_TRUE(cfg.validate().ok());
  auto params =
      std::make_shared<const headers::StreamParams>(headers::StreamParams::from_config(cfg));
  auto quant = std::make_shared<const quant::QuantTables>(quant::QuantTables::make(18, 21));
  auto sources = frame::FramePool::make(64, 160, false);
  auto refs = frame::FramePool::make(64, 160, true);
  std::vector<uint8_t> y(64 * 160), uv(32 * 80, 128);
  frame::PooledFrame src[2];
  for (int n = 0; n < 2; ++n) {
    for (int i = 0; i < 64 * 160; ++i) {
      const int px = i % 64, py = i / 64 + 3 * n;
      y[i] = static_cast<uint8_t>((px * px + 5 * py * py + 3 * px * py) & 255);
    }
    src[n] = sources->get();
    src[n]->index = static_cast<uint64_t>(n);
    encoder::ingest(encoder::SourcePicture{y.data(), uv.data(), uv.data(), 64, 32}, 64, 160,
                    *src[n], n == 0 ? nullptr : src[0].get());
  }
  auto jobs = [&](encoder::PictureJob& i_job, encoder::PictureJob& p_job) {
    for (int n = 0; n < 2; ++n) {
      encoder::PictureJob& j = n == 0 ? i_job : p_job;
      j.params = params;
      j.quant = quant;
      j.config = &cfg;
      j.source = src[n];
      j.recon = std::make_shared<refpic::RefPic>(refs->get(), src[n], 2 * n, n);
      j.index = static_cast<uint64_t>(n);
      j.qp_float = 26.0f;
      j.slice.qp = 26;
      j.slice.frame_num = static_cast<uint32_t>(n);
      j.slice.poc_lsb = static_cast<uint32_t>(2 * n);
      j.slice.idr = n == 0;
      j.slice.kind = n == 0 ? headers::kSliceI : headers::kSliceP;
      j.slice.nal_ref_idc = n == 0 ? 3 : 2;
    }
    p_job.list0 = {i_job.recon};
  };
  encoder::PictureJob i1, p1, i2, p2;
  jobs(i1, p1);
  const encoder::Packet a0 = encoder::run_picture_job(i1), a1 = encoder::run_picture_job(p1);
  jobs(i2, p2);
  encoder::Packet b1;
  std::thread t([&] { b1 = encoder::run_picture_job(p2); });
  const encoder::Packet b0 = encoder::run_picture_job(i2);
  t.join();
  EXPECT_TRUE(a0.data == b0.data);
  EXPECT_TRUE(a1.data == b1.data);
  EXPECT_EQ(p2.recon->rows_done(), refpic::kComplete);
}

TEST(Driver, PictureOrderAndStillMacroblocks) {
  // A still 64x64 page with a box moving inside its first macroblock: every other macroblock of
  // a P picture is found unchanged by the early skip test, from the ingest's change stamps. The
  // box over the fine texture makes a B picture dearer than two P pictures, so the adaptive B
  // decision codes P pictures only.
  for (const uint32_t bframes : {0u, 2u}) {
    config::EncoderConfig cfg = config::EncoderConfig::make(64, 64);
    cfg.bframes = bframes;
    std::unique_ptr<encoder::Encoder> enc;
    ASSERT_TRUE(encoder::Encoder::make(cfg, &enc).ok());
    std::vector<uint8_t> y(64 * 64), uv(32 * 32, 128);
    std::vector<encoder::Packet> packets;
    for (int n = 0; n < 7; ++n) {
      for (int i = 0; i < 64 * 64; ++i) y[i] = static_cast<uint8_t>(40 + (i * 7) % 150);
      for (int r = 0; r < 6; ++r) std::memset(&y[(4 + r) * 64 + n], 250, 6);
      const encoder::SourcePicture in{y.data(), uv.data(), uv.data(), 64, 32};
      ASSERT_TRUE(enc->encode_picture(in, false, &packets).ok());
    }
    enc->finish(&packets);
    std::string order;
    for (const encoder::Packet& p : packets) {
      order += "PBI"[p.slice_type] + std::to_string(p.index) + " ";
      if (p.slice_type == headers::kSliceP) {
        EXPECT_GE(p.fast_skip_count, 15) << p.index;
      }
    }
    EXPECT_EQ(order, "I0 P1 P2 P3 P4 P5 P6 ") << bframes;
  }
}

}  // namespace
}  // namespace video_encoder::enc
