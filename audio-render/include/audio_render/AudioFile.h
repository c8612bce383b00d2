// AudioFile: a take read as blocks of at most 4096 stereo frames at its own rate, from a start
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <audio_chain/PCMBuffer.h>

namespace platform::media {
class AssetReader;
}

namespace audio_render {

// The first audio track of any file FFmpeg reads, decoded (priming and edit lists honoured by
// the decoder). Mono comes as two equal channels; more than two channels are mixed down to two.
// The start is sample-accurate: the frames before it are decoded and dropped. One task at a time.
class AudioFile {
 public:
  static constexpr int64_t kBlockFrames = 4096;

  // Throws noAudio (the path) for a file without an audio track or without a rate,
  // notATime (the seconds) for a start that is negative, not finite or has no frame position,
  // and the platform's error for a file that cannot be read.
  AudioFile(std::string path, double fromSeconds);
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  audio_chain::SampleRate rate() const noexcept { return rate_; }
  // The take's length in frames at its rate: counted by decoding it once (then kept).
  int64_t length();
  // The next block, or nullopt at the end. Throws the platform's decoding error.
  std::optional<audio_chain::PCMBuffer> next();

 private:
  std::unique_ptr<platform::media::AssetReader> open() const;
  // Decoded frames appended to pending_; false at the end.
  bool decodeMore();

  std::string path_;
  audio_chain::SampleRate rate_ = audio_chain::SampleRate::kHz48k;
  int channels_ = 2;
  int64_t skip_ = 0;  // frames still to drop before the start
  // The track's length on its timeline (the edit list's, which leaves out the encoder's
  // padding after the last frame); frames decoded beyond it are dropped.
  std::optional<int64_t> end_;
  int64_t decoded_ = 0;  // frames decoded so far, from the take's first
  std::optional<int64_t> length_;
  std::unique_ptr<platform::media::AssetReader> reader_;
  std::vector<float> left_, right_;  // decoded, not yet handed out
  size_t at_ = 0;                    // first pending frame
  bool ended_ = false;
};

}  // namespace audio_render
