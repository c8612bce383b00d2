// PulseRecordStream: a record stream of one PulseAudio source, handing on 32-bit float fragments
// of at most 40 ms, each stamped with the uptime moment its first frame was captured.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <platform/audio/PulseConnection.h>

namespace platform::audio {

// Threads: open() and stop() from one owner thread; the fragment handler runs on the
// connection's event thread and must not wait for requests of the connection. No handler runs
// once stop() (or the destructor) has returned.
//
//   auto stream = PulseRecordStream::open(pulse, "alsa_input.usb-mic", [](auto&& f) { use(f); });
//   ...
//   stream->stop();
class PulseRecordStream {
 public:
  struct Fragment {
    std::vector<float> samples;  // interleaved
    int channelCount = 0;
    int sampleRate = 0;
    // The uptime (CLOCK_MONOTONIC) seconds at which the first frame was captured: now minus
    // the stream's latency (the source's own included), never earlier than the end of the last
    // fragment and never so late that the audio read would end after now. A stall of the
    // source shows as a gap between one fragment's end and the next one's start: a fragment
    // never waits through a stall, the part gathered before it goes out once the source has
    // delivered nothing for a few tens of milliseconds.
    double captureUptime = 0;
  };
  using FragmentHandler = std::function<void(Fragment&&)>;
  using CancellationProbe = std::function<bool()>;

  // Opens the stream at the source's own rate and channel count and waits until it records.
  // Returns nullptr when `isCancelled` answers true first (it is asked every few milliseconds).
  // Throws PulseError for an unknown source, a refused stream or a stream not ready within
  // `timeout`.
  static std::unique_ptr<PulseRecordStream> open(
      std::shared_ptr<PulseConnection> connection, const std::string& sourceName,
      FragmentHandler onFragment, CancellationProbe isCancelled = {},
      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  ~PulseRecordStream();
  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  int sampleRate() const { return sampleRate_; }
  int channelCount() const { return channelCount_; }
  // Disconnects the stream; idempotent.
  void stop();

  struct State;

 private:
  PulseRecordStream(std::shared_ptr<PulseConnection> connection, std::unique_ptr<State> state,
                    int sampleRate, int channelCount);

  std::shared_ptr<PulseConnection> connection_;
  std::unique_ptr<State> state_;
  const int sampleRate_;
  const int channelCount_;
};

}  // namespace platform::audio
