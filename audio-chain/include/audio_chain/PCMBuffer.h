// PCMBuffer: a block of stereo audio as two planar float channels with their sample rate.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <audio_chain/Units.h>
#include <platform/audio/AudioFormat.h>
#include <platform/audio/AudioPCMBuffer.h>

namespace audio_chain {

// Both channels hold the same number of samples (frames() is the left length); mono material
// is two equal channels. The chain runs at 48 kHz, but any non-zero rate is accepted here.
// A plain value, the item of every Graph<PCMBuffer>.
struct PCMBuffer {
  std::vector<float> left;
  std::vector<float> right;
  SampleRate sampleRate = SampleRate::kHz48k;

  PCMBuffer() = default;
  // Takes both channels unchanged, without any test.
  PCMBuffer(std::vector<float> l, std::vector<float> r, SampleRate rate)
      : left(std::move(l)), right(std::move(r)), sampleRate(rate) {}
  // One list of samples used for both channels.
  PCMBuffer(std::vector<float> stereo, SampleRate rate)
      : left(stereo), right(std::move(stereo)), sampleRate(rate) {}

  int64_t frames() const noexcept { return static_cast<int64_t>(left.size()); }

  // Per frame, (left + right) × 0.5, over the frames both channels hold.
  std::vector<float> mono() const;

  // The first frame, of those both channels hold, with a sample that is not a finite number.
  std::optional<int64_t> firstNotFinite() const;

  // Multiplies every sample of both channels by the gain, in place.
  PCMBuffer& operator*=(Gain gain);

  // Adds `other` sample by sample. Throws AudioChainError::lengthsDiffer (this left length,
  // the other's left length) and changes nothing when either channel's lengths differ. The
  // sample rates are not compared; this buffer keeps its own.
  void join(const PCMBuffer& other);

  // The platform's standard two-channel format (32-bit float, planar) at the rate. Throws
  // AudioChainError::noFormat when the platform has none.
  static platform::audio::AudioFormat format(SampleRate rate);

  // A new platform buffer holding a copy of the samples. Throws blockDoesNotFitABuffer for no
  // frames, more than 2^32 − 1, or a buffer the platform refuses; noFormat as format() does.
  platform::audio::AudioPCMBuffer platformBuffer() const;

  // Copies the samples into `target` and sets its frame length. The target must hold at least
  // frames() frames in the standard two-channel float layout, and both channels here must be
  // equally long and non-empty; otherwise throws blockDoesNotFitABuffer(frames()) and leaves
  // the target untouched.
  void copy(platform::audio::AudioPCMBuffer& target) const;

  // A copy of a platform buffer's valid frames; one channel is used for both. Throws
  // bufferIsNotPlanarFloat for interleaved or non-float layouts, bufferHasNoSampleRate for a
  // rate below 1 Hz (or one no SampleRate can hold: not finite, or 2^32 Hz and above), and
  // tooManyChannels for any count but 1 and 2. The rate is truncated toward zero.
  static PCMBuffer from(const platform::audio::AudioPCMBuffer& buffer);

  bool operator==(const PCMBuffer&) const = default;
};

}  // namespace audio_chain
