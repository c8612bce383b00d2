// SystemAudioCapture: the sound the machine plays, from the PulseAudio server's default sink:
// all of it, only some processes' streams, or all but some processes' streams.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <platform/concurrency/SerialQueue.h>
#include <platform/media/SampleBuffer.h>

namespace platform::audio {

// Which of the sink's streams (sink inputs) are heard.
struct SystemAudioFilter {
  enum class Kind {
    everything = 1,   // the sink's whole mix (this process plays nothing into it)
    onlyProcesses,    // only the streams of these processes
    allButProcesses,  // every stream except those of these processes
  };
  Kind kind = Kind::everything;
  std::vector<std::int32_t> processIds;
};

// The delivered buffers: 48 kHz, 2 channels, interleaved 32-bit float, with presentation times
// on the host clock (CLOCK_MONOTONIC) that follow each other without gaps: the sink's monitor
// clocks the timeline and delivers silence too. With a filter, each chosen stream is recorded
// through a monitor stream of its own and the chosen streams are summed on that timeline;
// streams that come and go while capturing are followed.
//
// Threads: start() and stop() from any thread, not from the handlers. Buffers and the stop
// report arrive on the given queue, one at a time.
//
//   auto capture = SystemAudioCapture::make(filter, queue);
//   capture->setBufferHandler([](const media::SampleBuffer& b) { ... });
//   capture->setStopHandler([](std::exception_ptr e) { ... });  // the server went away
//   capture->start();
//   ...
//   capture->stop();
class SystemAudioCapture {
 public:
  using BufferHandler = std::function<void(const media::SampleBuffer&)>;
  using StopHandler = std::function<void(std::exception_ptr)>;

  static constexpr int kSampleRate = 48000;
  static constexpr int kChannelCount = 2;
  // Buffers hold at least this many frames (40 ms), but for one that the sink stopped feeding.
  static constexpr std::int64_t kDeliveryFrames = kSampleRate / 25;

  virtual ~SystemAudioCapture() = default;
  virtual void setBufferHandler(BufferHandler handler) = 0;
  // Called once when the capture stops by itself, with a PulseError.
  virtual void setStopHandler(StopHandler handler) = 0;
  // Connects and starts capturing. Throws PulseError (nothing keeps running then).
  virtual void start() = 0;
  // Stops capturing; false when it was not running.
  virtual bool stop() = 0;
  // Frames of the chosen streams that arrived too late to be summed and were dropped.
  virtual std::int64_t droppedFrames() const = 0;

  // A capture on the server of $PULSE_SERVER (or the user's default).
  static std::unique_ptr<SystemAudioCapture> make(SystemAudioFilter filter,
                                                  std::shared_ptr<concurrency::SerialQueue> queue);
};

}  // namespace platform::audio
