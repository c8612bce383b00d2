// Picture QPs from blurred lowres complexity, and size prediction corrected by real sizes.
#include "ratecontrol.h"

#include <algorithm>
#include <cmath>

namespace video_encoder::ratecontrol {

// Turns lowres picture costs into QPs and predicted sizes, then corrects its sums as real packet
// sizes arrive. An anchor's cost is blurred, raised to 1 - qcomp and divided by a rate factor to
// give a qscale; a B picture takes its QP from the anchors around it. Each decision is booked at
// its predicted size at once, and feedback later books the difference to the real size, so a
// FrameQp has to come back unchanged and no more than once.
double rate_factor_scale(double crf) { return 1.1 * crf + 2.2; }

double qscale_of(double qp) { return 0.85 * std::exp2((qp - 12.0) / 6.0); }
double qp_of(double qscale) { return 12.0 + 6.0 * std::log2(qscale / 0.85); }

double Predictor::predict(uint64_t cost, double qscale) const {
  return static_cast<double>(std::max<uint64_t>(cost, 1)) * coefficient *
         std::pow(qscale, -exponent);
}

RateCtl::RateCtl(const config::EncoderConfig& c, uint64_t mb_count)
    : crf_mode_(c.rate_control.mode == config::RateControl::Mode::kCrf),
      qcomp_(c.qcomp),
      ip_ratio_(c.ip_ratio),
      pb_ratio_(c.pb_ratio),
      qp_min_(c.qp_min),
      qp_max_(c.qp_max),
      fps_(static_cast<double>(c.fps_num) / static_cast<double>(std::max(c.fps_den, 1u))) {
  if (crf_mode_) {
    const double crf = rate_factor_scale(c.rate_control.crf);
    // CRF 23 scales to 27.5, giving 31.5 + crf_offset. Below a scaled value of 24 the offset gains
    // 3% per step.
    base_qp_ = crf + 4.0 + c.crf_offset * (1.0 + 0.03 * std::max(0.0, 24.0 - crf));
  } else {
    base_qp_ = 27.0;
    bitrate_ = 1000.0 * c.rate_control.bitrate_kbps;
  }
  const double factor_qp = c.mbtree != 0 ? base_qp_ + 13.5 * (1.0 - qcomp_) : base_qp_;
  const double mbs = static_cast<double>(mb_count);
  rate_factor_ =
      std::pow(mbs * (c.bframes > 0 ? 120.0 : 80.0), 1.0 - qcomp_) / qscale_of(factor_qp);
  avg_p_qp_ = base_qp_;
  // Starts above zero because anchor_qp divides by this sum before the first picture is booked.
  complexity_sum_ = 0.01 * std::pow(700000.0, qcomp_) * std::sqrt(mbs);
  wanted_bits_ = bitrate_ / fps_;
  predictors_[0] = {0.3, 1.0, 0.8};
  predictors_[1] = {0.15, 1.0, 0.8};
  predictors_[2] = {0.3, 1.0, 1.0};
}

void RateCtl::account(double bits) {
  frames_ += 1;
  wanted_bits_ += bitrate_ / fps_;
  total_bits_ += bits;
}

double RateCtl::overflow() const {
  if (crf_mode_) return 1.0;
  const double f = static_cast<double>(frames_);
  const double expected = f * bitrate_ / fps_;
  const double window = 2.0 * bitrate_ * std::max(std::sqrt(f / fps_), 1.0);
  if (window <= 0) return 1.0;
  // At 1 Mbit/s and 25 fps, 100 pictures should take 4 Mbit and the window is 4 Mbit; 5 Mbit
  // booked gives 1.25, which raises the QP by about 1.9.
  return std::clamp(1.0 + (total_bits_ - expected) / window, 0.5, 2.0);
}

FrameQp RateCtl::anchor_qp(uint8_t slice_type, uint64_t inter_cost, uint64_t intra_cost, bool first,
                           double future) {
  const bool intra = slice_type == 2;
  const double ip = 6.0 * std::log2(ip_ratio_);
  double x = static_cast<double>(inter_cost);
  if (intra) x = first && future > 0 ? future : static_cast<double>(intra_cost);
  if (!intra || first) {
    blur_sum_ = 0.5 * blur_sum_ + x;
    blur_count_ = 0.5 * blur_count_ + 1.0;
  }
  const double blurred = blur_count_ > 0 ? blur_sum_ / blur_count_ : x;
  const double complexity = std::pow(std::max(blurred, 1.0), 1.0 - qcomp_);
  const double factor = crf_mode_ ? rate_factor_ : wanted_bits_ / complexity_sum_;
  double qscale = complexity / factor;
  qscale *= overflow();
  double qp = qp_of(qscale);
  if (intra) {
    if (!first && p_count_ > 0) qp = avg_p_qp_;
    qp -= ip;
  }
  qp = std::clamp(qp, qp_min_, qp_max_);
  if (!intra) {
    avg_p_qp_ = p_count_ == 0 ? qp : 0.9 * avg_p_qp_ + 0.1 * qp;
    p_count_ += 1;
  }
  FrameQp d;
  d.cost = intra ? intra_cost : inter_cost;
  // Taken from the clamped QP, so that the prediction and the sums describe the QP really used.
  d.qscale = qscale_of(qp);
  d.bits = predictors_[slice_type].predict(d.cost, d.qscale);
  d.complexity = complexity;
  d.qp = static_cast<float>(qp);
  d.slice_type = slice_type;
  account(d.bits);
  complexity_sum_ += d.qscale * d.bits / complexity;
  return d;
}

FrameQp RateCtl::b_qp(bool prev_idr, uint64_t cost, float qa, float qb) {
  const double base = prev_idr ? qb : (static_cast<double>(qa) + qb) / 2.0;
  const double qp = std::clamp(base + 6.0 * std::log2(pb_ratio_), qp_min_, qp_max_);
  FrameQp d;
  d.cost = cost;
  d.qscale = qscale_of(qp);
  d.bits = predictors_[1].predict(cost, d.qscale);
  d.qp = static_cast<float>(qp);
  d.slice_type = 1;
  account(d.bits);
  return d;
}

void RateCtl::feedback(const FrameQp& d, uint64_t real_bits) {
  const double real = static_cast<double>(real_bits);
  const double diff = real - d.bits;
  total_bits_ += diff;
  // B decisions have complexity 0 and never entered complexity_sum_; dividing by it would fail.
  if (d.complexity > 0) {
    complexity_sum_ = std::max(complexity_sum_ + d.qscale * diff / d.complexity, 0.000001);
  }
  if (d.cost >= 10) {
    Predictor& p = predictors_[d.slice_type];
    // The first feedback gives count 1.5, so the new sample weighs 2/3; as count nears 2 the
    // weight settles at 1/2.
    p.count = 0.5 * p.count + 1.0;
    p.coefficient =
        (std::pow(d.qscale, p.exponent) * real / static_cast<double>(d.cost)) / p.count +
        (1.0 - 1.0 / p.count) * p.coefficient;
  }
}

}  // namespace video_encoder::ratecontrol
