// TimeStretcher: plays a stream of 48 kHz stereo frames faster or slower at its own pitch,
// pulling its input from its owner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <platform/audio/TimePitchUnit.h>

namespace halvard::audio_mixing {

// There is no special case for speed 1: the unit runs, with its delay, at every speed. The
// owner discards the first latencyFrames() output frames with skip() so that the next output
// frame lines up with the input it wants. No lock: used by its owner's thread; `pull` runs on
// that thread inside render() and skip().
//
//   TimeStretcher stretcher(2.0, TimeStretcher::current(), [&](float* l, float* r, int64_t n) {
//     reader.read(l, r, n);
//   });
//   stretcher.skip(stretcher.latencyFrames());
//   stretcher.render(left, right, 4096);  // 4096 frames of output from about 8192 of input
class TimeStretcher {
 public:
  using Pull = platform::audio::TimePitchUnit::Pull;
  // Opens the unit of an engine (null when there is none); tests inject their own.
  using UnitFactory = std::function<std::unique_ptr<platform::audio::TimePitchUnit>(
      platform::audio::TimePitchUnit::Engine engine, double rate, double sampleRate, Pull pull)>;

  // timeDomain: the faster engine; spectral: the finer one.
  enum class Algorithm { timeDomain = 1, spectral };
  // The algorithm every stretcher of the mix uses.
  static Algorithm current() { return Algorithm::timeDomain; }

  static constexpr int64_t kChunkFrames = platform::audio::TimePitchUnit::kMaxRenderFrames;

  // Throws MixError::writeFailed "no time-pitch unit" when the unit cannot be opened.
  TimeStretcher(double speed, Algorithm algorithm, Pull pull);
  TimeStretcher(double speed, Algorithm algorithm, Pull pull, const UnitFactory& openUnit);

  // Fills `count` output frames, in chunks of at most kChunkFrames; a chunk the unit fails to
  // render is silence and time still moves on. Nothing for a count of 0 or less.
  void render(float* left, float* right, int64_t count);
  // Renders `count` frames and throws them away.
  void skip(int64_t count);
  // The rate from the next render on; the same speed leaves the unit alone.
  void setSpeed(double speed);

  double speed() const { return speed_; }
  int64_t latencyFrames() const { return latencyFrames_; }
  // Output frames rendered so far, skipped ones included.
  int64_t sampleTime() const { return sampleTime_; }

 private:
  double speed_;
  int64_t latencyFrames_ = 0;
  std::unique_ptr<platform::audio::TimePitchUnit> unit_;
  int64_t sampleTime_ = 0;
};

}  // namespace halvard::audio_mixing
