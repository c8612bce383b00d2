/*
 * Plays a short sound to its end and blocks the calling thread meanwhile. The samples are written
 * in chunks until the stream's buffer is full, which is when playback is started. The closing
 * drain also starts a sound too short to fill the buffer, and waits for the rest to play.
 */
#include <platform/audio/ShortSoundPlayer.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform::audio {

namespace {
constexpr auto kConnectTimeout = std::chrono::milliseconds(2000);
constexpr auto kRoomPoll = std::chrono::milliseconds(5);
constexpr std::size_t kChunkFrames = 2048;
}  // namespace

std::unique_ptr<ShortSoundPlayer> ShortSoundPlayer::open(int sampleRate, int channelCount) {
  auto connection = PulseConnection::connect("halvard-sounds", kConnectTimeout);
  auto stream = PulsePlaybackStream::open(connection, sampleRate, channelCount);
  return std::unique_ptr<ShortSoundPlayer>(
      new ShortSoundPlayer(std::move(connection), std::move(stream)));
}

bool ShortSoundPlayer::play(const std::vector<float>& samples,
                            const std::function<bool()>& isCancelled) {
  // Counts interleaved samples, so each write holds whole frames: stereo gives 2048 * 2 = 4096.
  const std::size_t chunk = kChunkFrames * static_cast<std::size_t>(stream_->channelCount());
  std::size_t written = 0;
  bool started = false;
  while (written < samples.size()) {
    if (isCancelled()) {
      stream_->flush();
      return false;
    }
    const std::size_t n = std::min(chunk, samples.size() - written);
    std::vector<float> part(samples.begin() + static_cast<std::ptrdiff_t>(written),
                            samples.begin() + static_cast<std::ptrdiff_t>(written + n));
    // A refused write leaves the position unchanged, so the same part is tried again after the
    // wait.
    if (stream_->write(part)) {
      written += n;
      continue;
    }
    // Without this check a lost connection would look like a full buffer and the loop would not
    // end.
    if (!connection_->isConnected()) return false;
    // No room: the buffer is full, so let it play and wait for room.
    if (!started) {
      stream_->setCorked(false);
      started = true;
    }
    std::this_thread::sleep_for(kRoomPoll);
  }
  return stream_->drain(isCancelled);
}

}  // namespace platform::audio
