// TimePitchUnit: a pitch-keeping time stretcher of 48 kHz stereo float audio that pulls its
// input, on Rubber Band's real-time engines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::audio {

// One stream played faster or slower at its own pitch. The unit pulls what it needs from
// `pull` (left, right, frame count: it must fill exactly that many frames of both) while it
// renders, on the rendering thread. Its output lags its input by `latencyFrames()` output frames,
// fixed when it is made: the owner discards that many frames first. One thread at a time.
//
//   auto unit = TimePitchUnit::open(TimePitchUnit::Engine::faster, 2.0, 48000, pull);
//   unit->render(left, right, 4096);  // 4096 frames of output, about 8192 of input
class TimePitchUnit {
 public:
  using Pull = std::function<void(float* left, float* right, int64_t count)>;

  // faster: Rubber Band's R2 engine (time domain); finer: its R3 engine (spectral).
  enum class Engine { faster = 1, finer };

  // The largest render; larger counts are the caller's to split.
  static constexpr int64_t kMaxRenderFrames = 4096;
  // Rates are kept within 1/32 ... 32 (a rate outside is played at the nearest end).
  static constexpr double kSlowestRate = 1.0 / 32;
  static constexpr double kFastestRate = 32;

  // Null when the engine is not available.
  static std::unique_ptr<TimePitchUnit> open(Engine engine, double rate, double sampleRate,
                                             Pull pull);
  virtual ~TimePitchUnit() = default;

  // Renders `count` (1 ... kMaxRenderFrames) output frames into the two buffers. False when the
  // unit failed; the frames are then silence.
  virtual bool render(float* left, float* right, int64_t count) = 0;
  // Playback rate (output time = input time / rate) from the next render on. A value that is
  // not a number is ignored; false then.
  virtual bool setRate(double rate) = 0;
  virtual int64_t latencyFrames() const = 0;
};

}  // namespace platform::audio
