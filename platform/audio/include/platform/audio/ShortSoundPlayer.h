// ShortSoundPlayer: plays a short sound on the PulseAudio server's default sink, to its end.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <platform/audio/PulseConnection.h>
#include <platform/audio/PulsePlaybackStream.h>

namespace platform::audio {

// One player per sound; its own server connection ($PULSE_SERVER, never started by it).
// Threads: one at a time.
//
//   auto player = ShortSoundPlayer::open(44100, 1);        // throws without a server
//   bool played = player->play(samples, [&] { return cancelled; });
class ShortSoundPlayer {
 public:
  // Throws PulseError when no server answers or the stream cannot be made: a player that will
  // not start.
  static std::unique_ptr<ShortSoundPlayer> open(int sampleRate, int channelCount);

  // Writes the interleaved samples as the stream takes them, plays them and returns once the
  // server has played the last one (true), or false when the stream failed or `isCancelled`
  // (asked every few milliseconds) turned true, which stops the sound at once.
  bool play(const std::vector<float>& samples, const std::function<bool()>& isCancelled);

 private:
  ShortSoundPlayer(std::shared_ptr<PulseConnection> connection,
                   std::unique_ptr<PulsePlaybackStream> stream)
      : connection_(std::move(connection)), stream_(std::move(stream)) {}

  std::shared_ptr<PulseConnection> connection_;
  std::unique_ptr<PulsePlaybackStream> stream_;
};

}  // namespace platform::audio
