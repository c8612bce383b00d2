/*
 * Turns playhead movement into scrub sound. Each render call asks decide for a signed rate and a
 * gain, mixes what is left of a replaced voice, then adds the current voice with its gain ramped
 * on from the previous call. decide may itself replace the voice through startVoice, so it has to
 * run before either voice is mixed. Both voices go through the same two scratch buffers, one after
 * the other.
 */
#include "halvard/audio_playback/ScrubPlayer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "halvard/audio_playback/TimelineFrames.h"

namespace halvard::audio_playback {

ScrubPlayer::ScrubPlayer(std::shared_ptr<MixBlockCache> cache,
                         audio_mixing::TimeStretcher::UnitFactory openUnit)
    : cache(std::move(cache)),
      openUnit_(std::move(openUnit)),
      voiceLeft_(kMaxRenderFrames),
      voiceRight_(kMaxRenderFrames) {}

void ScrubPlayer::startVoice(double frame, double direction, double speed) {
  // A voice that is still audible takes over the fading slot, even from an unfinished fade. A
  // silent one is simply dropped. Gain then restarts at 0, so the new voice ramps up from silence.
  if (voice && gain > 0) fadingVoice = FadingVoice{std::move(voice), kCrossfadeFrames, gain};
  gain = 0;
  voice.reset();
  try {
    voice = MixHead::make(frame, direction, speed, cache, openUnit_);
  } catch (...) {
    voice.reset();
  }
}

ScrubPlayer::Decision ScrubPlayer::decide(double hostMs, double elapsedMs) {
  const auto est = motion.estimate(hostMs);
  if (!est || !voice) return {0, 0};
  const bool fast = std::fabs(est->velocity) > kSilentSpeed && est->isMoving;
  if (snippetFramesLeft >= 1 && !fast) {
    snippetFramesLeft -= static_cast<int64_t>(std::llround(elapsedMs / 1000 * kFramesPerSecond));
    // The count falls before this test, so the block that uses it up already ramps to 0: with
    // 4,800 frames in blocks of 256, 18 blocks leave 192 and the 19th fades out.
    const double g = snippetFramesLeft > 0 ? 1 : 0;
    rateControl.rate = g;
    return {1, g};
  }
  snippetFramesLeft = 0;
  if (fast) {
    double error = est->timeMs - voice->headFrame() / kFramesPerSecond * 1000;
    // With the sign flipped for backward motion, a negative error means the voice is ahead in the
    // direction of travel.
    if (est->velocity < 0) error = -error;
    if (error < -kOvershootMs) {
      rateControl.rate = est->velocity;
      startVoice(double(framesOfTimelineMs(est->timeMs, false)), voice->direction(),
                 std::max(kSlowestSpeed, std::fabs(est->velocity)));
      if (!voice) return {0, 0};
    }
  }
  const double rate =
      rateControl.step(est->timeMs - voice->headFrame() / kFramesPerSecond * 1000, *est, elapsedMs);
  const double sign = rate < 0 ? -1 : 1;
  if (std::fabs(rate) >= kSilentSpeed && sign != voice->direction()) {
    startVoice(voice->headFrame(), sign, std::max(kSlowestSpeed, std::fabs(rate)));
    if (!voice) return {0, 0};
  }
  double x = (std::fabs(rate) - kSilentSpeed) / kGainRise;
  x = x > 0 ? std::min(x, 1.0) : 0;  // NaN too becomes 0
  return {rate, x * x * (3 - 2 * x)};
}

void ScrubPlayer::renderFadingVoice(float* left, float* right, int64_t count) {
  if (!fadingVoice) return;
  auto& [v, framesLeft, fadeGain] = *fadingVoice;
  const int64_t n = std::min(framesLeft, count);
  v->stretcher().setSpeed(v->speed());
  v->stretcher().render(voiceLeft_.data(), voiceRight_.data(), n);
  for (int64_t i = 0; i < n; ++i) {
    // The position in the fade comes from framesLeft, so it carries on across calls: with 480
    // frames and 224 left, the next step is 257/480.
    const double f = double(kCrossfadeFrames - framesLeft + i + 1) / double(kCrossfadeFrames);
    const double w = std::cos(std::min(f, 1.0) * std::numbers::pi / 2) * fadeGain;
    left[i] += float(w * voiceLeft_[i]);
    right[i] += float(w * voiceRight_[i]);
  }
  if (count < framesLeft) {
    framesLeft -= n;
  } else {
    fadingVoice.reset();
  }
}

void ScrubPlayer::render(float* left, float* right, int64_t count, double hostMs) {
  count = std::clamp<int64_t>(count, 0, kMaxRenderFrames);
  std::fill_n(left, count, 0.0f);
  std::fill_n(right, count, 0.0f);
  const auto [rate, g] = decide(hostMs, double(count) / kFramesPerSecond * 1000);
  renderFadingVoice(left, right, count);
  if (!voice || (!(g > 0) && !(gain > 0))) return;
  const double speed = std::max(kSlowestSpeed, std::fabs(rate));
  voice->setSpeed(speed);
  voice->stretcher().setSpeed(speed);
  voice->stretcher().render(voiceLeft_.data(), voiceRight_.data(), count);
  for (int64_t i = 0; i < count; ++i) {
    // The last frame's weight is exactly g, where the next call's ramp begins, so blocks join
    // without a step.
    const double w = gain + (g - gain) * double(i + 1) / double(count);
    left[i] += float(w * voiceLeft_[i]);
    right[i] += float(w * voiceRight_[i]);
  }
  gain = g;
}

}  // namespace halvard::audio_playback
