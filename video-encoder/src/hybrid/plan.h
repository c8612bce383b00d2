// hybrid::plan::HybridPlan and hybrid::RateMeter: the side of every frame planned from motion
// scores, and the measured throughput of one side.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "hybrid/side.h"

namespace video_encoder::hybrid {

// The share of chunks the plan gives the hardware at a frame size: 0.75 up to 1920x1080, falling
// linearly to 0.5 at 3840x2160 and beyond.
double hardware_share(uint64_t width, uint64_t height);

namespace plan {

struct HybridPlan {
  std::vector<EncoderSide> sides;  // one per frame

  // Cuts the frames into chunks of `chunk` frames and gives round(share x chunks) of them to
  // the hardware, group by group of four chunks, the chunks with the highest motion first.
  static HybridPlan from_motion(std::span<const uint8_t> motion, uint64_t chunk, double share);
};

}  // namespace plan

// Lives on one side's thread (the software worker or the hardware output thread).
class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateMeter(std::shared_ptr<Progress> progress) : progress_(std::move(progress)) {}

  // One encoded frame left the side now.
  void sample_out() { sample_out_at(Clock::now()); }
  void sample_out_at(Clock::time_point now);

 private:
  std::shared_ptr<Progress> progress_;
  std::optional<Clock::time_point> last_output_;
  uint64_t stalls_seen_ = 0;
  double busy_seconds_ = 0;
  uint32_t intervals_ = 0;
};

}  // namespace video_encoder::hybrid
