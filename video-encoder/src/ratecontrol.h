// ratecontrol::RateCtl: chooses each picture's QP from lowres costs (constant rate factor or an
// average bit rate) and predicts its size, correcting its sums as the real sizes arrive.
#pragma once

#include <array>
#include <cstdint>

#include "config.h"

namespace video_encoder::ratecontrol {

// The rate factor the rate control works with for a requested CRF: 1.1 crf + 2.2, so that CRF N
// spends about the bit rate other H.264 encoders spend at CRF N (23 works as 27.5, 33 as 38.5).
double rate_factor_scale(double crf);

// Quantiser step of a QP and back: qscale = 0.85 * 2^((QP - 12) / 6).
double qscale_of(double qp);
double qp_of(double qscale);

// The decision about one picture, kept with it until its packet arrives.
struct FrameQp {
  double bits = 0;        // predicted size
  double qscale = 0;      // of the chosen QP
  double complexity = 0;  // blurred complexity^(1 - qcomp) for I and P, 0 for B
  uint64_t cost = 0;      // the cost the prediction used
  float qp = 0;
  uint8_t slice_type = 0;  // 0 P, 1 B, 2 I
};

// Size model of one slice type: bits = max(cost, 1) * coefficient * qscale^-exponent.
struct Predictor {
  double coefficient = 0;
  double count = 0;
  double exponent = 0;
  double predict(uint64_t cost, double qscale) const;
};

class RateCtl {
 public:
  RateCtl(const config::EncoderConfig& config, uint64_t mb_count);

  // QP of an I (2) or P (0) picture from its inter and intra costs; `first` only for the stream's
  // first IDR, `future` the mean inter cost of the pictures after it.
  FrameQp anchor_qp(uint8_t slice_type, uint64_t inter_cost, uint64_t intra_cost, bool first,
                    double future);
  // QP of a B picture between anchors of QP qa and qb; prev_idr: the one before is an IDR.
  FrameQp b_qp(bool prev_idr, uint64_t cost, float qa, float qb);
  // The real size of a decided picture.
  void feedback(const FrameQp& decision, uint64_t real_bits);

  double base_qp() const { return base_qp_; }
  double rate_factor() const { return rate_factor_; }
  double complexity_sum() const { return complexity_sum_; }
  double total_bits() const { return total_bits_; }
  double wanted_bits() const { return wanted_bits_; }
  const Predictor& predictor(uint8_t slice_type) const { return predictors_[slice_type]; }
  // The bit-rate mode's overflow factor, 0.5 .. 2 (1 in CRF mode).
  double overflow() const;

 private:
  void account(double bits);

  bool crf_mode_;
  double qcomp_, ip_ratio_, pb_ratio_;
  double qp_min_, qp_max_;
  double fps_;
  double base_qp_ = 0, rate_factor_ = 0;
  double blur_sum_ = 0, blur_count_ = 0;
  double avg_p_qp_ = 0;
  uint32_t p_count_ = 0;
  double bitrate_ = 0;
  double complexity_sum_ = 0;
  double wanted_bits_ = 0;
  double total_bits_ = 0;
  uint64_t frames_ = 0;
  std::array<Predictor, 3> predictors_;  // by slice type: P, B, I
};

}  // namespace video_encoder::ratecontrol
