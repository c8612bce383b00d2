/*
 * Reads the mix from cached blocks, forwards or backwards, and plays it through a time stretcher.
 * The stretcher pulls its input from read(), which moves the head one step per frame, so the speed
 * affects how fast the head travels while the direction stays fixed. make() is what sets up the
 * stretcher and its pre-roll.
 */
#include "halvard/audio_playback/MixHead.h"

#include <cmath>

namespace halvard::audio_playback {

MixHead::MixHead(double at, double direction, double speed, std::shared_ptr<MixBlockCache> cache)
    : direction_(direction), headFrame_(at), speed_(speed), cache_(std::move(cache)) {}

std::unique_ptr<MixHead> MixHead::make(double at, double direction, double speed,
                                       std::shared_ptr<MixBlockCache> cache,
                                       const audio_mixing::TimeStretcher::UnitFactory& openUnit) {
  std::unique_ptr<MixHead> head(new MixHead(at, direction, speed, cache));
  MixHead* self = head.get();
  // The pull holds the cache; the head owns the stretcher, so the pointer lives as long.
  head->stretcher_ = std::make_unique<audio_mixing::TimeStretcher>(
      1.0, audio_mixing::TimeStretcher::current(),
      [self, cache](float* left, float* right, int64_t count) { self->read(left, right, count); },
      openUnit);
  const int64_t preRoll = kPreRollFrames + head->stretcher_->latencyFrames();
  // Starts early so that the skipped output ends near `at`: for 10000, direction -1 and a pre-roll
  // of 3000, the head begins at 13000.
  head->headFrame_ = at - direction * double(preRoll);
  head->stretcher_->skip(preRoll);
  // Set after the skip, so the pre-roll runs at speed 1, as the distance above assumes.
  head->stretcher_->setSpeed(speed);
  return head;
}

void MixHead::read(float* left, float* right, int64_t count) {
  const double frames = double(cache_->frameCount());
  for (int64_t i = 0; i < count; ++i) {
    // Flooring before the range test sends -0.5 to -1 and so to silence; a plain cast would give
    // frame 0.
    const double p = std::floor(headFrame_);
    if (p >= 0 && p < frames) {
      const auto frame = static_cast<int64_t>(p);
      const auto& block = cache_->block(frame / MixBlockCache::kBlockFrames);
      const auto at = static_cast<size_t>(frame % MixBlockCache::kBlockFrames);
      left[i] = block.left[at];
      right[i] = block.right[at];
    } else {
      left[i] = 0;
      right[i] = 0;
    }
    // Moves on outside the mix too, so a head that starts beyond either end can still enter it.
    headFrame_ += direction_;
  }
}

}  // namespace halvard::audio_playback
