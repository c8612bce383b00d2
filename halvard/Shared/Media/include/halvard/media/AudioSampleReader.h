// AudioSampleReader: the first audio track of a media file as one channel of 32-bit float
// samples at a chosen rate, handed out buffer by buffer with a cancellation probe between. A
// decoded sample that is not a finite number is read as silence, so that it spoils no level
// around it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>

namespace halvard::media {

// A value; each read() opens and decodes on its own, so one reader may serve several threads.
struct AudioSampleReader {
  enum class Channels {
    mixedToMono = 1,  // every channel mixed down by the converter
    first,            // the first channel alone
  };

  // Rates below this (and rates that are not numbers) are refused: the decimating filter grows
  // with the inverse of the rate.
  static constexpr double kMinSampleRate = 1;
  static constexpr double kMaxSampleRate = 192000;

  std::filesystem::path url;
  std::optional<double> sampleRate;  // absent: the track's own
  Channels channels = Channels::mixedToMono;

  // `sampleRate` when given, else the track's own rate. Throws like VideoFile::open,
  // MediaError::noAudioTrack, or unreadable "the audio track has no format".
  double deliveredSampleRate() const;

  // Decodes, calling `onSamples` with each buffer (valid only during the call) and asking
  // `isCancelled` before the first and after every buffer. A cancelled read is no failure. An
  // exception from `onSamples` stops the reading and passes on. Throws MediaError: unreadable
  // "no audio at <rate> Hz" for a rate outside [1, 192000] (nothing is opened), noAudioTrack,
  // and unreadable for decoding failures.
  void read(const std::function<bool()>& isCancelled,
            const std::function<void(std::span<const float>)>& onSamples) const;

 private:
  void decode(std::optional<double> rate, const std::function<bool()>& isCancelled,
              const std::function<void(std::span<const float>)>& onSamples) const;
};

}  // namespace halvard::media
