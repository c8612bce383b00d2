/*
 * Turns a frame size into the hardware's share, motion scores and a share into an encoder for each
 * frame, and the times of finished frames into a side's rate. The planning functions keep no
 * state. RateMeter keeps its running interval to itself and publishes through the atomics in
 * Progress, where other threads read the rate without a lock.
 */
#include "hybrid/plan.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace video_encoder::hybrid {

const char* side_text(EncoderSide side) {
  return side == EncoderSide::kHardware ? "Hardware" : "Software";
}

double hardware_share(uint64_t width, uint64_t height) {
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  // 2560x1440 has 3686400 pixels, about 0.26 of the way, which gives roughly 0.685.
  return 0.75 - 0.25 * std::clamp((pixels - 2073600.0) / 6220800.0, 0.0, 1.0);
}

namespace plan {

namespace {

// Rounds half away from zero into u64, saturating at 0.
uint64_t round_u64(double v) {
  const double r = std::round(v);
  return r <= 0 ? 0 : static_cast<uint64_t>(r);
}

}  // namespace

HybridPlan HybridPlan::from_motion(std::span<const uint8_t> motion, uint64_t chunk, double share) {
  HybridPlan plan;
  if (motion.empty()) return plan;
  chunk = std::max<uint64_t>(chunk, 1);
  const uint64_t frames = motion.size();
  const uint64_t chunks = (frames + chunk - 1) / chunk;
  std::vector<uint64_t> scores(chunks);
  for (uint64_t i = 0; i < chunks; ++i) {
    const uint64_t begin = i * chunk, end = std::min(frames, begin + chunk);
    uint64_t sum = 0;
    for (uint64_t f = begin; f < end; ++f) sum += motion[f];
    // A short last chunk counts as if it were full.
    scores[i] = sum * chunk / (end - begin);
  }
  share = std::clamp(share, 0.0, 1.0);
  std::vector<EncoderSide> chunk_sides(chunks, EncoderSide::kSoftware);
  for (uint64_t s = 0; s < chunks; s += 4) {
    const uint64_t e = std::min(chunks, s + 4);
    // Each group gets the difference of two rounded running totals, so rounding errors never add
    // up. With 6 chunks and share 0.75 the first group gets 3 - 0 = 3 and the second 5 - 3 = 2,
    // together round(4.5) = 5.
    const uint64_t a = round_u64(static_cast<double>(s) * share);
    const uint64_t b = round_u64(static_cast<double>(e) * share);
    const uint64_t k = b > a ? b - a : 0;
    std::vector<uint64_t> order(e - s);
    std::iota(order.begin(), order.end(), s);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint64_t x, uint64_t y) { return scores[x] > scores[y]; });
    for (uint64_t i = 0; i < k && i < order.size(); ++i) {
      chunk_sides[order[i]] = EncoderSide::kHardware;
    }
  }
  plan.sides.resize(frames);
  for (uint64_t f = 0; f < frames; ++f) plan.sides[f] = chunk_sides[f / chunk];
  return plan;
}

}  // namespace plan

void RateMeter::sample_out_at(Clock::time_point now) {
  const uint64_t stalls = progress_->stalls.load(std::memory_order_relaxed);
  // The count from before this frame left: 2 means one more is still inside. The frame must have
  // been counted in pending, or the unsigned counter wraps.
  const uint64_t before = progress_->pending.fetch_sub(1, std::memory_order_relaxed);
  // Only intervals in which the side was busy throughout count: more frames were still inside
  // it, and it never waited for input.
  if (last_output_ && before >= 2 && stalls == stalls_seen_) {
    busy_seconds_ += std::chrono::duration<double>(now - *last_output_).count();
    ++intervals_;
  }
  last_output_ = now;
  stalls_seen_ = stalls;
  if (intervals_ == 16) {
    const double rate = 16.0 / std::max(busy_seconds_, 0.000001);
    // The first measurement replaces the prior outright; later ones move the rate halfway, so 100
    // followed by a measured 200 gives 150.
    const bool was = progress_->measured.exchange(true);
    const double old = progress_->rate.load(std::memory_order_relaxed);
    progress_->rate.store(was ? 0.5 * rate + 0.5 * old : rate, std::memory_order_relaxed);
    busy_seconds_ = 0;
    intervals_ = 0;
  }
}

}  // namespace video_encoder::hybrid
