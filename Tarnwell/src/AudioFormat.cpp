/*
 * Reads the sample rate and channel count from a buffer and builds buffers of silence in a given
 * format. AudioGapFiller pairs the two: the format comes from the buffer that follows a gap, and
 * the silence fills it.
 */
#include <Tarnwell/AudioFormat.h>

#include <Tarnwell/TWError.h>

#include <new>
#include <vector>

namespace tarnwell {

using platform::media::MediaTime;
using platform::media::SampleBuffer;

// A buffer has a format here if it carries audio samples and neither a packet nor an image;
// otherwise, or when the rate or channel count is invalid, the result is nullopt.
std::optional<AudioFormat> AudioFormat::of(const SampleBuffer& buffer) {
  if (buffer.audioData() == nullptr || buffer.packet() != nullptr || buffer.imageBuffer()) {
    return std::nullopt;
  }
  AudioFormat format{buffer.audioSampleRate(), buffer.audioChannelCount()};
  if (!format.isValid()) return std::nullopt;
  return format;
}

SampleBuffer silentAudio(const AudioFormat& format, const MediaTime& duration,
                         const MediaTime& presentationTime) {
  // Invalid and indefinite times order after every number, so test the kind first.
  bool positive = (duration.isNumeric() && duration > MediaTime::zero()) ||
                  duration.kind() == MediaTime::Kind::positiveInfinity;
  if (!positive) throw TWError::internalError("Silent audio duration must be greater than zero.");
  if (!format.isValid()) throw TWError::internalError("Invalid audio format description.");
  double product = static_cast<double>(format.sampleRate) * duration.seconds();
  // Written as a negation so that NaN is rejected too, before the cast to an integer.
  if (!(product <= 4294967295.0)) {
    throw TWError::internalError(
        "Silent audio duration exceeds UInt32 size at format description sample rate.");
  }
  // Part frames are dropped, but a positive duration yields at least one frame: 0.5 s at 48000 Hz
  // gives 24000, while 0.00001 s gives 0.48 and so 1.
  auto frames = static_cast<int64_t>(product);
  if (frames == 0) frames = 1;
  std::vector<float> samples;
  try {
    samples.assign(static_cast<size_t>(frames) * static_cast<size_t>(format.channelCount), 0.0f);
  } catch (const std::bad_alloc&) {
    throw TWError::internalError(
        "AVAudioPCMBuffer for silent audio returned nil, check duration and format description.");
  }
  return SampleBuffer::audio(std::move(samples), format.channelCount, format.sampleRate,
                             presentationTime);
}

}  // namespace tarnwell
