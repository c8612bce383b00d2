// ScrubMotion: the recent moves of a dragged playhead, and from them where the playhead is at a
// host time and how fast it moves.
#pragma once

#include <optional>
#include <vector>

namespace halvard::audio_playback {

// Times in ms: timeline times and host-clock times. A value; no lock.
//
//   ScrubMotion motion;
//   bool afterRest = motion.add(1200, hostMs);
//   if (auto est = motion.estimate(nowMs); est && est->isMoving) chase(est->timeMs, est->velocity);
struct ScrubMotion {
  static constexpr double kRestMs = 250;
  static constexpr size_t kMaxSamples = 8;

  struct Sample {
    double timeMs = 0;
    double hostMs = 0;
  };
  struct Estimate {
    double timeMs = 0;    // the predicted playhead time
    double velocity = 0;  // timeline ms per host ms; negative backwards
    bool isMoving = false;
  };

  // Records a move; true when it starts a new gesture (the first, or after a rest).
  bool add(double timeMs, double hostMs);
  // The median host-time gap between moves, within 4 ... 125 ms (16 with fewer than 2 moves).
  double typicalGapMs() const;
  std::optional<Estimate> estimate(double atHostMs) const;

  std::vector<Sample> samples;  // oldest first
};

// The scrub voice's smoothed playback rate. A value; no lock.
struct ScrubRate {
  // Moves the rate one render step of `elapsedMs` towards its target and returns it.
  double step(double errorMs, const ScrubMotion::Estimate& motion, double elapsedMs);

  double rate = 0;
};

}  // namespace halvard::audio_playback
