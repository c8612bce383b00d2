/*
 * Changes the speed of stereo sound while keeping its pitch, by feeding a Rubber Band stretcher in
 * real-time mode from a pull callback. Opening a unit checks the arguments, primes the stretcher
 * with silence and records its delay. Each render then alternates between taking finished frames
 * and pulling more input, until the request is filled or the stretcher stalls. The input buffers
 * are scratch space of fixed size, so every block passed on must fit in them.
 */
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/audio/TimePitchUnit.h"

namespace platform::audio {

namespace {

using RubberBand::RubberBandStretcher;

// A NaN would pass through std::clamp unchanged, so callers deal with it first.
double clampRate(double rate) {
  return std::clamp(rate, TimePitchUnit::kSlowestRate, TimePitchUnit::kFastestRate);
}

class RubberBandTimePitchUnit final : public TimePitchUnit {
 public:
  RubberBandTimePitchUnit(Engine engine, double rate, double sampleRate, Pull pull)
      : pull_(std::move(pull)),
        stretcher_(static_cast<size_t>(sampleRate), 2,
                   RubberBandStretcher::OptionProcessRealTime |
                       (engine == Engine::finer ? RubberBandStretcher::OptionEngineFiner
                                                : RubberBandStretcher::OptionEngineFaster),
                   1.0 / clampRate(rate)) {
    // The stretcher must know its largest block before the first process call; the priming loop
    // and render both keep to this limit.
    stretcher_.setMaxProcessSize(kMaxRenderFrames);
    input_[0].assign(kMaxRenderFrames, 0.0f);
    input_[1].assign(kMaxRenderFrames, 0.0f);
    // Silence in front of the stream gives the engine its context at the first frame; the
    // output then lags the input by exactly the start delay.
    for (size_t pad = stretcher_.getPreferredStartPad(); pad > 0;) {
      const size_t n = std::min<size_t>(pad, kMaxRenderFrames);
      const float* in[2] = {input_[0].data(), input_[1].data()};
      stretcher_.process(in, n, false);
      pad -= n;
    }
    latency_ = static_cast<int64_t>(stretcher_.getStartDelay());
  }

  bool render(float* left, float* right, int64_t count) override {
    if (count <= 0) return true;
    float* out[2] = {left, right};
    int64_t done = 0;
    // Bounded: a unit that neither asks for input nor gives output has failed.
    for (int idle = 0; done < count && idle < 64;) {
      const int available = stretcher_.available();
      if (available > 0) {
        const size_t n = std::min<size_t>(available, count - done);
        float* at[2] = {out[0] + done, out[1] + done};
        const size_t got = stretcher_.retrieve(at, n);
        done += static_cast<int64_t>(got);
        // Output resets the count, so the limit means 64 rounds in a row without a frame, not 64
        // rounds in total.
        idle = got ? 0 : idle + 1;
        continue;
      }
      if (available < 0) break;  // the stream has ended: nothing more comes
      // The stretcher may ask for 0 frames while it has none to give; feeding at least 1 keeps the
      // loop moving.
      size_t wanted = std::clamp<size_t>(stretcher_.getSamplesRequired(), 1, kMaxRenderFrames);
      pull_(input_[0].data(), input_[1].data(), static_cast<int64_t>(wanted));
      const float* in[2] = {input_[0].data(), input_[1].data()};
      stretcher_.process(in, wanted, false);
      ++idle;
    }
    // The unfilled tail becomes silence, so the caller's buffers are completely written even when
    // false is returned.
    if (done < count) {
      std::fill(left + done, left + count, 0.0f);
      std::fill(right + done, right + count, 0.0f);
      return false;
    }
    return true;
  }

  bool setRate(double rate) override {
    if (std::isnan(rate)) return false;
    // The time ratio is output length over input length, the inverse of the rate: a rate of 0.8,
    // if within the limits, gives 1.25.
    stretcher_.setTimeRatio(1.0 / clampRate(rate));
    return true;
  }

  int64_t latencyFrames() const override { return latency_; }

 private:
  Pull pull_;
  RubberBandStretcher stretcher_;
  int64_t latency_ = 0;
  std::vector<float> input_[2];
};

}  // namespace

std::unique_ptr<TimePitchUnit> TimePitchUnit::open(Engine engine, double rate, double sampleRate,
                                                   Pull pull) {
  if (engine != Engine::faster && engine != Engine::finer) return nullptr;
  // The range test is negated so that a NaN sample rate is refused too.
  if (!(sampleRate >= 8000 && sampleRate <= 192000) || !pull) return nullptr;
  return std::make_unique<RubberBandTimePitchUnit>(engine, std::isnan(rate) ? 1.0 : rate,
                                                   sampleRate, std::move(pull));
}

}  // namespace platform::audio
