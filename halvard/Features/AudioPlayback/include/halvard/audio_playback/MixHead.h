// MixHead: a play head that reads the mix from a block cache one timeline frame per sample,
// forwards or backwards, and feeds a pitch-keeping time stretcher that makes its speed.
#pragma once

#include <cstdint>
#include <memory>

#include <halvard/audio_mixing/TimeStretcher.h>

#include "halvard/audio_playback/MixBlockCache.h"

namespace halvard::audio_playback {

// The stretcher's pull keeps the cache alive and refers to the head without owning it. No lock:
// the live player's producer thread only.
//
//   auto head = MixHead::make(48000, -1, 2.0, cache);  // backwards at twice the speed
//   head->stretcher().render(left, right, 512);
class MixHead {
 public:
  // The frames rendered and thrown away before the first audible one, beyond the stretcher's
  // own latency.
  static constexpr int64_t kPreRollFrames = 2048;

  // A head whose stretcher's first output frame is timeline frame `at`. Throws what the
  // stretcher's creation throws (MixError).
  static std::unique_ptr<MixHead> make(double at, double direction, double speed,
                                       std::shared_ptr<MixBlockCache> cache,
                                       const audio_mixing::TimeStretcher::UnitFactory& openUnit =
                                           &platform::audio::TimePitchUnit::open);
  MixHead(const MixHead&) = delete;
  MixHead& operator=(const MixHead&) = delete;

  double direction() const { return direction_; }
  double headFrame() const { return headFrame_; }
  double speed() const { return speed_; }
  void setSpeed(double speed) { speed_ = speed; }
  audio_mixing::TimeStretcher& stretcher() { return *stretcher_; }

  // The stretcher's pull: `count` frames from headFrame on, one frame per sample in the head's
  // direction; frames outside the mix are silence.
  void read(float* left, float* right, int64_t count);

 private:
  MixHead(double at, double direction, double speed, std::shared_ptr<MixBlockCache> cache);

  const double direction_;
  double headFrame_;
  double speed_;
  std::shared_ptr<MixBlockCache> cache_;
  std::unique_ptr<audio_mixing::TimeStretcher> stretcher_;
};

}  // namespace halvard::audio_playback
