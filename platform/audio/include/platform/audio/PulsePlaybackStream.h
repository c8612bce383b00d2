// PulsePlaybackStream: a playback stream on the PulseAudio server's default sink, fed 32-bit
// float audio without ever waiting for room.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <platform/audio/PulseConnection.h>

namespace platform::audio {

// Threads: every member from any thread, one at a time (the owner serialises them); none
// waits for the server to make room.
//
//   auto stream = PulsePlaybackStream::open(pulse, 48000, 2);  // corked
//   if (stream->canTake(samples.size())) { stream->write(samples); stream->setCorked(false); }
class PulsePlaybackStream {
 public:
  // Throws PulseError when the stream cannot be made or is not ready within 3 s.
  static std::unique_ptr<PulsePlaybackStream> open(std::shared_ptr<PulseConnection> connection,
                                                   int sampleRate, int channelCount);
  ~PulsePlaybackStream();
  PulsePlaybackStream(const PulsePlaybackStream&) = delete;
  PulsePlaybackStream& operator=(const PulsePlaybackStream&) = delete;

  int sampleRate() const { return sampleRate_; }
  int channelCount() const { return channelCount_; }
  // Whether the stream has room for that many interleaved samples now.
  bool canTake(std::size_t samples) const;
  // Writes interleaved samples; false (nothing written) when there is no room or the stream
  // has failed.
  bool write(const std::vector<float>& samples);
  // Discards what the server holds and has not played.
  void flush();
  // A corked stream does not play.
  void setCorked(bool corked);
  // Plays what was written to its end (uncorked) and waits until the server has played it;
  // false when the stream or the connection failed first, or when `isCancelled` (asked every
  // few milliseconds) turned true: what was not played is then discarded.
  bool drain(const std::function<bool()>& isCancelled);

  struct State;

 private:
  PulsePlaybackStream(std::shared_ptr<PulseConnection> connection, std::unique_ptr<State> state,
                      int sampleRate, int channelCount);

  std::shared_ptr<PulseConnection> connection_;
  std::unique_ptr<State> state_;
  const int sampleRate_;
  const int channelCount_;
};

}  // namespace platform::audio
