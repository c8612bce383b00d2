/*
 * Holds two planes of float samples with their rate and moves them to and from the platform's
 * buffers. On the way out, platformBuffer allocates a stereo buffer and copy checks and fills it;
 * on the way in, from takes planar float with one or two channels. mono and firstNotFinite stop at
 * the shorter plane, whereas join and copy throw on a length mismatch.
 */
#include <audio_chain/PCMBuffer.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <audio_chain/AudioChainError.h>

namespace audio_chain {

std::vector<float> PCMBuffer::mono() const {
  size_t n = std::min(left.size(), right.size());
  std::vector<float> out(n);
  const float* l = left.data();
  const float* r = right.data();
  // Halving keeps the mix in range: 0.8 and 0.6 give 0.7, not 1.4.
  for (size_t i = 0; i < n; ++i) out[i] = (l[i] + r[i]) * 0.5f;
  return out;
}

std::optional<int64_t> PCMBuffer::firstNotFinite() const {
  const size_t n = std::min(left.size(), right.size());
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(left[i]) || !std::isfinite(right[i])) return static_cast<int64_t>(i);
  }
  return std::nullopt;
}

PCMBuffer& PCMBuffer::operator*=(Gain gain) {
  const float g = gain.value;
  for (float& s : left) s *= g;
  for (float& s : right) s *= g;
  return *this;
}

void PCMBuffer::join(const PCMBuffer& other) {
  // Checked before the first addition, so a refused join leaves this buffer unchanged. The loops
  // below index the other buffer by this one's sizes, hence the test on each plane.
  if (left.size() != other.left.size() || right.size() != other.right.size()) {
    throw AudioChainError::lengthsDiffer(frames(), other.frames());
  }
  float* l = left.data();
  float* r = right.data();
  const float* ol = other.left.data();
  const float* orr = other.right.data();
  for (size_t i = 0; i < left.size(); ++i) l[i] += ol[i];
  for (size_t i = 0; i < right.size(); ++i) r[i] += orr[i];
}

platform::audio::AudioFormat PCMBuffer::format(SampleRate rate) {
  auto f = platform::audio::AudioFormat::standard(static_cast<double>(rate.value()), 2);
  if (!f) throw AudioChainError::noFormat(rate);
  return *f;
}

platform::audio::AudioPCMBuffer PCMBuffer::platformBuffer() const {
  const int64_t n = frames();
  // The frame count is narrowed to 32 bits below and would wrap above 4294967295. An empty buffer
  // is refused as well.
  if (n == 0 || n > int64_t{0xFFFFFFFF}) throw AudioChainError::blockDoesNotFitABuffer(n);
  auto buffer = platform::audio::AudioPCMBuffer::make(format(sampleRate), static_cast<uint32_t>(n));
  if (!buffer) throw AudioChainError::blockDoesNotFitABuffer(n);
  copy(*buffer);
  return std::move(*buffer);
}

void PCMBuffer::copy(platform::audio::AudioPCMBuffer& target) const {
  const int64_t n = frames();
  const platform::audio::AudioFormat& f = target.format();
  float* const* planes = target.floatChannelData();
  // The raw memcpy below relies on all of this: two separate float planes, room for n frames and
  // equally long channels. An interleaved or non-float target would receive scrambled samples.
  if (n <= 0 || n >= (int64_t{1} << 32) || static_cast<int64_t>(right.size()) != n ||
      target.frameCapacity() < n || f.channelCount != 2 || f.interleaved ||
      f.commonFormat != platform::audio::CommonFormat::kFloat32 || planes == nullptr) {
    throw AudioChainError::blockDoesNotFitABuffer(n);
  }
  std::memcpy(planes[0], left.data(), sizeof(float) * left.size());
  std::memcpy(planes[1], right.data(), sizeof(float) * right.size());
  // Set last, so a refused copy leaves the target's length as it was.
  target.setFrameLength(static_cast<uint32_t>(n));
}

PCMBuffer PCMBuffer::from(const platform::audio::AudioPCMBuffer& buffer) {
  const platform::audio::AudioFormat& f = buffer.format();
  const float* const* planes = buffer.floatChannelData();
  if (f.interleaved || f.commonFormat != platform::audio::CommonFormat::kFloat32 || !planes) {
    throw AudioChainError::bufferIsNotPlanarFloat();
  }
  // Below 1 Hz truncates to 0; rates no SampleRate can hold are refused the same way rather
  // than converted out of range.
  const double rate = f.sampleRate;
  // Both tests are negated so that a NaN rate fails too. A rate that passes is cut to whole hertz:
  // 44100.5 becomes 44100.
  if (!(rate >= 1) || !(rate < 4294967296.0)) throw AudioChainError::bufferHasNoSampleRate();
  const SampleRate sampleRate = *SampleRate::of(static_cast<uint32_t>(rate));
  const size_t n = buffer.frameLength();
  switch (f.channelCount) {
    case 2:
      return PCMBuffer(std::vector<float>(planes[0], planes[0] + n),
                       std::vector<float>(planes[1], planes[1] + n), sampleRate);
    case 1:
      return PCMBuffer(std::vector<float>(planes[0], planes[0] + n), sampleRate);
    default:
      throw AudioChainError::tooManyChannels(f.channelCount);
  }
}

}  // namespace audio_chain
