// The inter coder's exact rules: motion search ties, windows, early stops and the quick search;
// bi-prediction and chroma interpolation; the P skip bound, the static reference; the B skip
// bound; change stamps; and two motion searches filling one lazy reference at once.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "config.h"
#include "dsp/mc.h"
#include "enc/picture_coder.h"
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
  // analysis cost is summed).
  for (const int sad : {160, 161}) {
    Coder c(64, 64, headers::kSliceP, 24, [](config::EncoderConfig& cfg) {
      cfg.analysis.early_skip = 0;
      cfg.analysis.b_static_skip = 0;
    });
    fill(*c.src, [&](int x, int y) -> uint8_t {
      return static_cast<uint8_t>(100 + ((y * 16 + x) < sad && x < 16 && y < 16 ? 1 : 0));
    });
    c.add_ref(0, [](int, int) { return 100; });
    c.at(0, 0);
    c.fe->encode_mb();
    EXPECT_EQ(c.fe->mbs[0].kind, mb::kPSkip) << sad;
    EXPECT_EQ(c.fe->cost_sum == 0, sad == 160) << sad;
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

}  // namespace
}  // namespace video_encoder::enc
