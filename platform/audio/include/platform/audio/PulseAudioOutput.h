// PulseAudioOutput: the audio output on a PulseAudio playback stream with a small buffer, pulled
// by the server's write requests on the connection's event thread.
#pragma once

#include <memory>
#include <string>

#include <platform/audio/AudioOutput.h>
#include <platform/audio/PulseConnection.h>

namespace platform::audio {

// Each start connects (again, when the server went away) and opens a stream on the default sink,
// or on the sink the previous stream was moved to, so a restart after `pactl move-sink-input`
// plays where the user put it. The render callback runs on the event thread ("pulse-mainloop")
// once per write request, with the request's frame count; its host time is the request's. The
// configuration handler runs when the stream is moved, its sink is suspended, or the stream
// fails (the server went away). Threads: as AudioOutput.
class PulseAudioOutput : public AudioOutput {
 public:
  // The buffer the server is asked to keep.
  static constexpr double kTargetLatencySeconds = 0.02;

  explicit PulseAudioOutput(std::string applicationName = "halvard");
  ~PulseAudioOutput() override;
  PulseAudioOutput(const PulseAudioOutput&) = delete;
  PulseAudioOutput& operator=(const PulseAudioOutput&) = delete;

  // Throws AudioOutputError with the server's text when no server answers or the stream cannot
  // be opened.
  void start() override;
  void stop() override;
  bool isRunning() const override { return stream_ != nullptr; }
  // The stream's buffer plus the sink's own latency, read at start.
  double latencySeconds() const override { return latencySeconds_; }

  struct Stream;

 private:
  void open(const char* device);

  const std::string applicationName_;
  std::shared_ptr<PulseConnection> connection_;
  std::unique_ptr<Stream> stream_;
  double latencySeconds_ = 0;
  std::string deviceName_;  // the sink a stream was last moved to; empty: the default sink
};

}  // namespace platform::audio
