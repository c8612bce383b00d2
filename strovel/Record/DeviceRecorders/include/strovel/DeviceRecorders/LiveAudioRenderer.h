// LiveAudioRenderer: plays a capture engine's sound live through the default output (a
// PulseAudio playback stream) while it records, dropping what the output cannot take at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <platform/audio/PulsePlaybackStream.h>
#include <platform/log/Logger.h>
#include <strovel/DeviceRecorders/AudioRenderer.h>

namespace strovel {

// Stopped (rate 0, the stream corked) at first, after a drop and after stop(); playing (rate 1)
// from the first sample the output takes while stopped. A sample the output has no room for
// flushes it and stops playback; the next sample that fits starts it again.
//
// Threads: enqueue() on the engine's sample queue, stop() from its clean-up; no lock of its own.
//
//   auto renderer = LiveAudioRenderer::make(id + "-audio", logger);
//   renderer->enqueue(sample);  // for every captured buffer
//   renderer->stop();
class LiveAudioRenderer : public AudioRenderer {
 public:
  // Opens a playback stream for the samples' rate and channel count; may throw PulseError.
  using StreamOpener = std::function<std::unique_ptr<platform::audio::PulsePlaybackStream>(
      int sampleRate, int channelCount)>;

  // Without an opener, streams are opened on the PulseAudio server of $PULSE_SERVER.
  static std::shared_ptr<LiveAudioRenderer> make(std::string id, platform::log::Logger logger,
                                                 StreamOpener open = {});

  void enqueue(const platform::media::SampleBuffer& sampleBuffer) override;
  void stop() override;
  double rate() const { return rate_; }

 private:
  LiveAudioRenderer(platform::log::Logger logger, std::string loggerSource, StreamOpener open);
  void setRate(double rate);

  const platform::log::Logger logger_;
  const std::string loggerSource_;
  const StreamOpener open_;
  std::unique_ptr<platform::audio::PulsePlaybackStream> stream_;
  bool streamFailed_ = false;
  double rate_ = 0;
};

}  // namespace strovel
