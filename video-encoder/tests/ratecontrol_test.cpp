// Rate control: base QP and CRF offsets, anchor and B QPs, size prediction and feedback.
#include "ratecontrol.h"

#include <gtest/gtest.h>

#include <cmath>

namespace video_encoder::ratecontrol {
namespace {

config::EncoderConfig crf_config(float crf, float crf_offset, uint8_t mbtree = 0) {
  config::EncoderConfig c = config::EncoderConfig::make(320, 240);
  c.rate_control.mode = config::RateControl::Mode::kCrf;
  c.rate_control.crf = crf;
  c.crf_offset = crf_offset;
  c.mbtree = mbtree;
  return c;
}

TEST(RateCtl, BaseQpWithCrfOffsets) {
  // A requested CRF N works as the rate factor 1.1 N + 2.2 (23 as 27.5, 33 as 38.5), which
  // spends about the bit rate other H.264 encoders spend at CRF N; the offset term follows the
  // scaled value.
  EXPECT_DOUBLE_EQ(rate_factor_scale(23), 1.1 * 23 + 2.2);
  EXPECT_NEAR(rate_factor_scale(23), 27.5, 1e-9);
  EXPECT_NEAR(rate_factor_scale(0), 2.2, 1e-9);
  struct Row {
    float crf, offset;
    double base;
  };
  const Row rows[] = {{23, 0, 31.5}, {23, -0.85f, 31.5 - 0.85},   {30, -0.85f, 38.35},
                      {18, 0, 26},   {18, 1.0f, 26 + 1.0 * 1.06}, {24, -1, 32.6 - 1},
                      {51, 0, 62.3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.crf);
    RateCtl rc(crf_config(r.crf, r.offset), 300);
    EXPECT_NEAR(rc.base_qp(), r.base, 1e-5);
  }
  config::EncoderConfig abr = crf_config(23, 0);
  abr.rate_control.mode = config::RateControl::Mode::kBitrate;
  abr.rate_control.bitrate_kbps = 1000;
  EXPECT_DOUBLE_EQ(RateCtl(abr, 300).base_qp(), 27.0);
}

TEST(RateCtl, PPictureAtTheReferenceComplexityGetsTheBaseQp) {
  for (uint8_t mbtree : {0, 1}) {
    config::EncoderConfig c = crf_config(23, 0, mbtree);
    c.bframes = 3;
    c.qp_min = 0;
    c.qp_max = 51;
    RateCtl rc(c, 300);
    const FrameQp d = rc.anchor_qp(0, 300 * 120, 1000000, false, 0);
    const double want = 31.5 + (mbtree ? 13.5 * (1.0 - c.qcomp) : 0.0);
    EXPECT_NEAR(d.qp, want, 1e-4) << int(mbtree);
    EXPECT_EQ(d.slice_type, 0);
    EXPECT_NEAR(d.complexity, std::pow(300.0 * 120, 1.0 - c.qcomp), 1e-6);
  }
}

TEST(RateCtl, IdrQps) {
  config::EncoderConfig c = crf_config(23, 0);
  c.bframes = 0;
  RateCtl rc(c, 300);
  // The first IDR takes its complexity from the pictures after it: at the reference complexity
  // it gets the base QP minus the I offset.
  const double ip = 6.0 * std::log2(1.4);
  EXPECT_NEAR(ip, 2.9125, 1e-3);
  const FrameQp first = rc.anchor_qp(2, 0, 5, true, 300.0 * 80);
  EXPECT_NEAR(first.qp, 31.5 - ip, 1e-4);
  EXPECT_EQ(first.cost, 5u);  // the prediction uses the intra cost
  const FrameQp p = rc.anchor_qp(0, 300 * 80, 0, false, 0);
  // A later IDR: the average P QP less the I offset, whatever its own costs.
  const FrameQp later = rc.anchor_qp(2, 1, 99999999, false, 0);
  EXPECT_NEAR(later.qp, p.qp - ip, 1e-4);
  // Limits hold.
  c.qp_min = 30;
  c.qp_max = 31;
  RateCtl limited(c, 300);
  EXPECT_FLOAT_EQ(limited.anchor_qp(2, 0, 5, true, 300.0 * 80).qp, 30.0f);
  EXPECT_FLOAT_EQ(limited.anchor_qp(0, 1u << 30, 0, false, 0).qp, 31.0f);
}

TEST(RateCtl, BQps) {
  RateCtl rc(crf_config(23, 0), 300);
  const double pb = 6.0 * std::log2(1.3);
  struct Row {
    bool prev_idr;
    float qa, qb;
    double want;
  };
  const Row rows[] = {{true, 20, 30, 30 + pb}, {false, 20, 30, 25 + pb}, {false, 50, 51, 51}};
  for (const Row& r : rows) {
    const FrameQp d = rc.b_qp(r.prev_idr, 100, r.qa, r.qb);
    EXPECT_NEAR(d.qp, r.want, 1e-4);
    EXPECT_EQ(d.slice_type, 1);
    EXPECT_EQ(d.complexity, 0.0);
  }
}

TEST(RateCtl, PredictorUpdates) {
  RateCtl rc(crf_config(23, 0), 300);
  const FrameQp d = rc.anchor_qp(0, 1000, 0, false, 0);
  EXPECT_NEAR(d.bits, 1000 * 0.3 * std::pow(d.qscale, -0.8), 1e-6);
  const double sum = rc.complexity_sum(), total = rc.total_bits();
  // A real size equal to the prediction leaves the sums alone but still moves the predictor.
  rc.feedback(d, static_cast<uint64_t>(d.bits));
  const double real = static_cast<double>(static_cast<uint64_t>(d.bits));
  EXPECT_NEAR(rc.total_bits(), total + real - d.bits, 1e-9);
  EXPECT_NEAR(rc.complexity_sum(), sum + d.qscale * (real - d.bits) / d.complexity, 1e-9);
  EXPECT_DOUBLE_EQ(rc.predictor(0).count, 1.5);
  const double coef = (std::pow(d.qscale, 0.8) * real / 1000.0) / 1.5 + (1 - 1 / 1.5) * 0.3;
  EXPECT_NEAR(rc.predictor(0).coefficient, coef, 1e-12);
  // Costs below 10 leave their predictor.
  const FrameQp small = rc.b_qp(false, 9, 26, 26);
  rc.feedback(small, 100000);
  EXPECT_DOUBLE_EQ(rc.predictor(1).coefficient, 0.15);
  EXPECT_DOUBLE_EQ(rc.predictor(1).count, 1.0);
  // The complexity sum never drops to zero.
  const FrameQp p = rc.anchor_qp(0, 1000, 0, false, 0);
  rc.feedback(p, 0);
  EXPECT_GE(rc.complexity_sum(), 0.000001);
}

TEST(RateCtl, BitrateOverflowFactor) {
  config::EncoderConfig c = crf_config(23, 0);
  c.rate_control.mode = config::RateControl::Mode::kBitrate;
  c.rate_control.bitrate_kbps = 1000;
  c.fps_num = 25;
  c.fps_den = 1;
  RateCtl rc(c, 300);
  EXPECT_DOUBLE_EQ(rc.overflow(), 1.0);
  // A stream that spent exactly what it wanted stays at 1; overspending or underspending a lot
  // keeps the factor inside 0.5 .. 2.
  FrameQp d = rc.anchor_qp(0, 1000, 0, false, 0);
  rc.feedback(d, 40000);  // 1000 kbit/s at 25 pictures a second
  EXPECT_NEAR(rc.overflow(), 1.0, 1e-9);
  d = rc.anchor_qp(0, 1000, 0, false, 0);
  rc.feedback(d, 1u << 30);
  EXPECT_DOUBLE_EQ(rc.overflow(), 2.0);
  RateCtl under(c, 300);
  for (int i = 0; i < 50; ++i) under.feedback(under.anchor_qp(0, 1000, 0, false, 0), 0);
  EXPECT_DOUBLE_EQ(under.overflow(), 0.5);
  EXPECT_NEAR(under.wanted_bits(), 51 * 40000.0, 1e-6);
}

}  // namespace
}  // namespace video_encoder::ratecontrol
