// AudioOutput: a restartable 48 kHz stereo float output that pulls its audio from a render
// callback once per cycle, stamped with the cycle's host time, at a volume of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace platform::audio {

// The output would not start; what() is the system's own text.
class AudioOutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Threads: start, stop, isRunning and latencySeconds from one owner thread; setVolume and
// volume from any thread. The render callback runs on the output's own real-time thread and must
// never wait; the configuration handler runs on the output's event thread and must only take
// note (set a flag, wake a thread).
//
//   output->setRender([&](float* l, float* r, int64_t n, uint64_t hostTicks) { ring.read(...); });
//   output->start();            // throws AudioOutputError
//   output->setVolume(0.5f);    // applied to what the callback wrote
class AudioOutput {
 public:
  // Fills `frames` frames of both channels; `hostTicks` is the HostClock time of the cycle.
  using Render = std::function<void(float* left, float* right, int64_t frames, uint64_t hostTicks)>;

  static constexpr int kSampleRate = 48000;
  static constexpr int kChannelCount = 2;

  virtual ~AudioOutput() = default;

  // Set before the first start.
  void setRender(Render render) { render_ = std::move(render); }
  // The device changed under a running output (moved, suspended, a new default): the owner
  // restarts it. Replaces the previous handler; an empty one removes it.
  void setConfigurationChangeHandler(std::function<void()> handler);

  // Starts (or leaves running) the output; measures latencySeconds(). Throws AudioOutputError.
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
  // How long after its cycle's host time a rendered frame is heard, measured at the last start.
  virtual double latencySeconds() const = 0;

  // The gain applied to every rendered sample; 0 gives exact silence. Clamped to 0...1.
  void setVolume(float volume);
  float volume() const { return volume_.load(std::memory_order_relaxed); }

 protected:
  // One cycle: the render callback (silence without one), then the volume.
  void renderCycle(float* left, float* right, int64_t frames, uint64_t hostTicks);
  // Runs the configuration handler, if any, outside any lock.
  void notifyConfigurationChange();

 private:
  Render render_;
  std::atomic<float> volume_{1.0f};
  std::mutex handlerLock_;
  std::shared_ptr<const std::function<void()>> handler_;  // guarded by handlerLock_
};

}  // namespace platform::audio
