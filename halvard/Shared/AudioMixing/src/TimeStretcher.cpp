/*
 * Adapts a time-pitch unit, which pulls source frames through a callback, to requests of any
 * length by rendering in bounded chunks.
 */
#include "halvard/audio_mixing/TimeStretcher.h"

#include <algorithm>
#include <vector>

#include "halvard/audio_mixing/MixError.h"
#include "halvard/audio_mixing/MixFormat.h"

namespace halvard::audio_mixing {

using platform::audio::TimePitchUnit;

namespace {

TimePitchUnit::Engine engineOf(TimeStretcher::Algorithm algorithm) {
  return algorithm == TimeStretcher::Algorithm::spectral ? TimePitchUnit::Engine::finer
                                                         : TimePitchUnit::Engine::faster;
}

}  // namespace

TimeStretcher::TimeStretcher(double speed, Algorithm algorithm, Pull pull)
    : TimeStretcher(speed, algorithm, std::move(pull), &TimePitchUnit::open) {}

TimeStretcher::TimeStretcher(double speed, Algorithm algorithm, Pull pull,
                             const UnitFactory& openUnit)
    : speed_(speed) {
  unit_ = openUnit ? openUnit(engineOf(algorithm), speed, MixFormat::sampleRate, std::move(pull))
                   : nullptr;
  // An empty factory and one that returns null both end here, so the other methods can use the
  // unit without checking it.
  if (!unit_) throw MixError::writeFailed("no time-pitch unit");
  latencyFrames_ = unit_->latencyFrames();
}

void TimeStretcher::render(float* left, float* right, int64_t count) {
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(kChunkFrames, count - done);
    // A chunk the unit cannot deliver becomes silence and still counts as rendered, so the caller
    // gets the length it asked for.
    if (!unit_->render(left + done, right + done, n)) {
      std::fill_n(left + done, n, 0.0f);
      std::fill_n(right + done, n, 0.0f);
    }
    sampleTime_ += n;
    done += n;
  }
}

// Renders and discards, which also draws the matching input through the callback. One buffer
// serves both channels: for 100 frames it holds 200 floats, left in the first half and right in
// the second.
void TimeStretcher::skip(int64_t count) {
  if (count <= 0) return;
  std::vector<float> scratch(2 * static_cast<size_t>(std::min(count, kChunkFrames)));
  float* left = scratch.data();
  float* right = scratch.data() + scratch.size() / 2;
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(kChunkFrames, count - done);
    render(left, right, n);
    done += n;
  }
}

void TimeStretcher::setSpeed(double speed) {
  if (speed == speed_) return;
  speed_ = speed;
  unit_->setRate(speed);
}

}  // namespace halvard::audio_mixing
