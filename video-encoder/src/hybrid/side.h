// hybrid::EncoderSide and hybrid::Progress: the two encoders of a hybrid export, and the counters
// one side shares with the frame distribution.
#pragma once

#include <atomic>
#include <cstdint>

namespace video_encoder::hybrid {

enum class EncoderSide : uint8_t { kSoftware = 0, kHardware = 1 };

// "Software" or "Hardware".
const char* side_text(EncoderSide side);

// Atomics only: the frame distribution reads them for its decisions without locking, the side's
// worker and rate meter change them.
struct Progress {
  explicit Progress(double prior_rate) : rate(prior_rate) {}
  std::atomic<uint64_t> pending{0};  // handed to the side, not yet out encoded
  std::atomic<double> rate;          // frames per second: the prior, then measured
  std::atomic<uint64_t> stalls{0};   // times the worker found its queue empty
  std::atomic<uint64_t> queued{0};   // frames waiting in the side's queue
  std::atomic<bool> measured{false};
};

}  // namespace video_encoder::hybrid
