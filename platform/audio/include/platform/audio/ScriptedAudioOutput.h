// ScriptedAudioOutput: an audio output whose cycles, host clock and failures the caller steps by
// hand, for exact tests of what pulls from an output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <platform/audio/AudioOutput.h>

namespace platform::audio {

// Threads: like AudioOutput; cycle() and the script setters from the test's thread, one at a
// time with the owner's calls (the test serialises them).
//
//   ScriptedAudioOutput output;
//   output.failStarts(1, "Connection refused");
//   auto cycle = output.cycle(256, 1'000'000);  // one cycle of 256 frames at host tick 10^6
class ScriptedAudioOutput : public AudioOutput {
 public:
  struct Cycle {
    std::vector<float> left, right;
  };

  void start() override;
  void stop() override {
    running_ = false;
    ++stopCount_;
  }
  bool isRunning() const override { return running_; }
  double latencySeconds() const override { return latencySeconds_; }

  // The next `count` starts throw AudioOutputError(text).
  void failStarts(int count, std::string text) {
    failingStarts_ = count;
    failureText_ = std::move(text);
  }
  // What the next starts measure.
  void setLatencySeconds(double seconds) { latencySeconds_ = seconds; }
  // Pulls one cycle of `frames` frames (silence while stopped, as a stopped device plays none).
  Cycle cycle(int64_t frames, uint64_t hostTicks);
  // As the device does when it changes under the output.
  void changeConfiguration() { notifyConfigurationChange(); }

  int startCount() const { return startCount_; }
  int stopCount() const { return stopCount_; }

 private:
  bool running_ = false;
  int startCount_ = 0;
  int stopCount_ = 0;
  int failingStarts_ = 0;
  std::string failureText_;
  double latencySeconds_ = 0;
};

}  // namespace platform::audio
