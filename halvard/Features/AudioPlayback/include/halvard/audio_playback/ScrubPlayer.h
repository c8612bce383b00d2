// ScrubPlayer: the sound of a playhead dragged while the transport is stopped: a voice that
// chases it at its own speed in either direction, a short snippet after a rest, and crossfades
// when a voice is replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <halvard/audio_mixing/TimeStretcher.h>

#include "halvard/audio_playback/MixBlockCache.h"
#include "halvard/audio_playback/MixHead.h"
#include "halvard/audio_playback/ScrubMotion.h"

namespace halvard::audio_playback {

// No lock: the live player's producer thread only. The live player feeds the moves into
// motion, sets snippets and pulls audio with render().
//
//   ScrubPlayer scrub(cache);
//   if (scrub.motion.add(timeMs, hostMs)) { scrub.snippetFramesLeft = 4800; ... }
//   scrub.render(left, right, 256, hostMsOfFirstFrame);
class ScrubPlayer {
 public:
  static constexpr int64_t kCrossfadeFrames = 480;
  static constexpr int64_t kMaxRenderFrames = 1024;
  static constexpr double kSilentSpeed = 0.02;
  static constexpr double kGainRise = 0.08;
  static constexpr double kSlowestSpeed = 0.1;
  static constexpr double kOvershootMs = 50;

  struct FadingVoice {
    std::unique_ptr<MixHead> voice;
    int64_t framesLeft = 0;
    double gain = 0;
  };
  struct Decision {
    double rate = 0;
    double gain = 0;
  };

  explicit ScrubPlayer(
      std::shared_ptr<MixBlockCache> cache,
      audio_mixing::TimeStretcher::UnitFactory openUnit = &platform::audio::TimePitchUnit::open);

  // Writes `count` (at most kMaxRenderFrames) frames for the host time `hostMs` of their first.
  void render(float* left, float* right, int64_t count, double hostMs);
  // Replaces the voice; a voice still audible fades out over kCrossfadeFrames. No voice when its
  // stretcher cannot be made.
  void startVoice(double frame, double direction, double speed);
  Decision decide(double hostMs, double elapsedMs);
  void renderFadingVoice(float* left, float* right, int64_t count);

  // Silent: nothing audible and nothing to play out.
  bool isSilent() const { return !(gain > 0) && !fadingVoice && snippetFramesLeft < 1; }

  std::shared_ptr<MixBlockCache> cache;
  ScrubMotion motion;
  ScrubRate rateControl;
  std::unique_ptr<MixHead> voice;
  std::optional<FadingVoice> fadingVoice;
  double gain = 0;
  int64_t snippetFramesLeft = 0;

 private:
  audio_mixing::TimeStretcher::UnitFactory openUnit_;
  std::vector<float> voiceLeft_, voiceRight_;
};

}  // namespace halvard::audio_playback
