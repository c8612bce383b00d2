// The playback tests' helpers: a frame-exact stand-in for the time-pitch unit, source files made
// by ffmpeg in a private folder, and layouts over them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <halvard/audio_mixing/MixLayout.h>
#include <halvard/audio_mixing/MixRenderer.h>
#include <halvard/audio_mixing/MixSourceCatalog.h>
#include <halvard/audio_mixing/TimeStretcher.h>
#include <platform/audio/TimePitchUnit.h>

#include "MediaTestSupport.h"

namespace playback_test {

using halvard::audio_mixing::AudioMixSegment;
using halvard::audio_mixing::AudioMixTrack;
using halvard::audio_mixing::MixLayout;
using halvard::audio_mixing::MixRenderer;
using halvard::audio_mixing::MixSourceCatalog;
using halvard::audio_mixing::TimeStretcher;
using platform::audio::TimePitchUnit;

// Output frame i is input frame floor(i × rate) after `latency` frames of silence: exact, so
// tests can tell which timeline frame every output frame came from.
class StepUnit : public TimePitchUnit {
 public:
  StepUnit(double rate, Pull pull, int64_t latency)
      : rate_(rate), pull_(std::move(pull)), latency_(latency), silenceLeft_(latency) {}

  bool render(float* left, float* right, int64_t count) override {
    for (int64_t i = 0; i < count; ++i) {
      if (silenceLeft_ > 0) {
        --silenceLeft_;
        left[i] = right[i] = 0;
        continue;
      }
      const auto wanted = static_cast<int64_t>(std::floor(position_));
      while (consumed_ + static_cast<int64_t>(queueLeft_.size()) <= wanted) {
        float l = 0, r = 0;
        pull_(&l, &r, 1);
        queueLeft_.push_back(l);
        queueRight_.push_back(r);
      }
      while (consumed_ < wanted) {
        queueLeft_.pop_front();
        queueRight_.pop_front();
        ++consumed_;
      }
      left[i] = queueLeft_.front();
      right[i] = queueRight_.front();
      position_ += rate_;
    }
    return true;
  }
  bool setRate(double rate) override {
    rate_ = rate;
    return true;
  }
  int64_t latencyFrames() const override { return latency_; }

 private:
  double rate_;
  Pull pull_;
  int64_t latency_;
  int64_t silenceLeft_;
  double position_ = 0;
  int64_t consumed_ = 0;
  std::deque<float> queueLeft_, queueRight_;
};

inline TimeStretcher::UnitFactory stepUnits(int64_t latency = 0) {
  return [latency](TimePitchUnit::Engine, double rate, double, TimePitchUnit::Pull pull) {
    return std::make_unique<StepUnit>(rate, std::move(pull), latency);
  };
}

// Source files made once per test program.
class Sources {
 public:
  static const Sources& get() {
    static const Sources sources;
    return sources;
  }
  // 3 s whose both channels hold t / 4 (t in seconds): every frame tells where it is.
  std::string ramp() const { return path("ramp.wav"); }
  // 2 s of the constant 0.25.
  std::string level() const { return path("level.wav"); }

 private:
  Sources() {
    char pattern[] = "/tmp/playback-fixtures-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string ff = "ffmpeg -nostdin -v error -y -f lavfi -i ";
    media_test::run(ff + "'aevalsrc=t/4|t/4:s=48000:d=3' -c:a pcm_f32le " +
                    media_test::quoted(ramp()));
    media_test::run(ff + "'aevalsrc=0.25|0.25:s=48000:d=2' -c:a pcm_f32le " +
                    media_test::quoted(level()));
  }
  ~Sources() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

inline AudioMixSegment segment(const std::string& path, double insertAtMs = 0,
                               std::optional<double> repeatUntilMs = std::nullopt) {
  AudioMixSegment s;
  s.path = path;
  s.track = AudioMixTrack::voiceover;
  s.insertAtMs = insertAtMs;
  s.repeatUntilMs = repeatUntilMs;
  return s;
}

// What a fresh renderer of the layout renders from `from` on: the oracle of the players.
inline std::vector<float> rendered(const MixLayout& layout,
                                   const std::shared_ptr<MixSourceCatalog>& catalog, int64_t from,
                                   int64_t count) {
  MixRenderer renderer(layout, catalog, stepUnits());
  renderer.seek(from);
  std::vector<float> left(static_cast<size_t>(count)), right(static_cast<size_t>(count));
  renderer.render(left.data(), right.data(), count);
  return left;
}

}  // namespace playback_test
