/*
 * Steers the level of stereo audio towards a target, one hop of output per call. process()
 * measures the power of the hops newly visible in its window, gainAt() picks a gain from the hops
 * around the current one, and the output ramps to it from the previous gain. Measured hops,
 * envelope and last gain carry over, so calls must follow the audio hop by hop.
 */
#include <audio_chain/Leveler.h>

#include <algorithm>
#include <cmath>

#include <audio_chain/AudioChainError.h>

namespace audio_chain {
namespace {

int64_t hopsIn(double seconds) {
  const int64_t frames = SampleRate::kHz48k.frames(seconds);
  return static_cast<int64_t>(std::round(static_cast<float>(frames) / 480.0f));
}

}  // namespace

Leveler::Leveler(Level speech, Level target, Decibel holdBelowSpeech, Level floor,
                 ClosedRange<Decibel> gainRange, double window, double look, double fall,
                 double rise)
    : target_(target), gainRange_(gainRange) {
  if (!(fall >= 0)) throw AudioChainError::notADuration(fall);
  if (!(rise >= 0)) throw AudioChainError::notADuration(rise);
  for (Level l : {speech, target, floor}) {
    if (!std::isfinite(l.value)) throw AudioChainError::notALevel(l);
  }
  for (Decibel d : {holdBelowSpeech, gainRange.lower, gainRange.upper}) {
    if (!std::isfinite(d.value)) throw AudioChainError::notADifference(d);
  }
  halfWindow_ = hopsIn(window) / 2;
  look_ = hopsIn(look);
  // Whichever threshold is higher wins: speech at -23 with a hold of 10 and a floor of -50 gives
  // -33.
  holdBelow_ = std::max(floor, speech - holdBelowSpeech);
  envelope_.down = std::exp(-0.01f / static_cast<float>(fall));
  envelope_.up = std::exp(-0.01f / static_cast<float>(rise));
}

// Averages power over the hops from "from" up to but excluding "to". Hops not stored are left out
// instead of counting as silence, so the edges of the audio do not look quieter. An empty range
// gives -200.
Level Leveler::levelOf(int64_t from, int64_t to) const {
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, static_cast<int64_t>(hops_.size()));
  double sum = 0;
  for (int64_t i = from; i < to; ++i) sum += hops_[static_cast<size_t>(i)];
  const float mean = to > from ? static_cast<float>(sum / static_cast<double>(to - from)) : 0.0f;
  return Level{10.0f * std::log10(mean + 1e-20f)};
}

float Leveler::gainAt(int64_t a) {
  // When the audio just ahead is too quiet, the envelope is not stepped and the gain holds, so
  // pauses are not pulled up. Before the first step the gain is 1.
  if (levelOf(a, a + look_) < holdBelow_) {
    return envelope_.value ? std::pow(10.0f, envelope_.value->value / 20.0f) : 1.0f;
  }
  const Level window = levelOf(a - halfWindow_, a + halfWindow_ + 1);
  const Decibel wanted = clamped(target_ - window, gainRange_);
  return std::pow(10.0f, envelope_.step(wanted).value / 20.0f);
}

void Leveler::process(std::span<const StereoFrame> window, int64_t padding,
                      std::span<StereoFrame> out) {
  const int64_t real = static_cast<int64_t>(window.size()) - padding;
  // Rounds up so that a last, partly filled hop is measured together with its padding.
  const int64_t covered = (real + kHop - 1) / kHop;
  // The window starts at hop before_ of the stored ones. With 5 hops stored and before_ at 2,
  // measuring resumes at window hop 3, so no hop is added twice.
  for (int64_t h = static_cast<int64_t>(hops_.size()) - before_; h < covered; ++h) {
    double sum = 0;
    for (int64_t i = h * kHop; i < (h + 1) * kHop; ++i) {
      const StereoFrame& f = window[static_cast<size_t>(i)];
      sum += (f[0] * f[0] + f[1] * f[1]) * 0.5f;
    }
    hops_.push_back(static_cast<float>(sum / kHop));
  }
  const float d = gainAt(before_ + 1);
  const float e = last_.value_or(d);
  for (int64_t i = 0; i < kHop; ++i) {
    // Starts at the previous gain and would reach the new one at frame kHop, the first frame of
    // the next call, so there is no step between calls. The first call has one constant gain.
    const float g = e + static_cast<float>(i) * (d - e) / static_cast<float>(kHop);
    out[static_cast<size_t>(i)] = {window[static_cast<size_t>(i)][0] * g,
                                   window[static_cast<size_t>(i)][1] * g};
  }
  last_ = d;
  ++before_;
  // Dropping the oldest hop and lowering before_ belong together: before_ must remain the index of
  // the current hop in hops_.
  if (before_ > halfWindow_) {
    hops_.pop_front();
    --before_;
  }
}

}  // namespace audio_chain
