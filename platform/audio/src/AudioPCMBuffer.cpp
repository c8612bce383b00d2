/*
 * Holds PCM audio of a fixed frame capacity, zeroed at creation. Float32 samples live in one
 * contiguous block, with a table of plane pointers into it for floatChannelData(); other formats
 * get plain bytes and no planes.
 */
#include <platform/audio/AudioPCMBuffer.h>

namespace platform::audio {
namespace {

size_t bytesPerSample(CommonFormat format) {
  switch (format) {
    case CommonFormat::kInt16:
      return 2;
    case CommonFormat::kFloat64:
      return 8;
    default:
      return 4;
  }
}

}  // namespace

std::optional<AudioPCMBuffer> AudioPCMBuffer::make(const AudioFormat& format,
                                                   uint32_t frameCapacity) {
  // Widened to 64 bits so the product cannot wrap before it is compared with the limit of 2^32
  // samples.
  const uint64_t samples = uint64_t{frameCapacity} * format.channelCount;
  if (frameCapacity == 0 || format.channelCount == 0 || samples > (uint64_t{1} << 32)) {
    return std::nullopt;
  }
  return AudioPCMBuffer(format, frameCapacity);
}

AudioPCMBuffer::AudioPCMBuffer(const AudioFormat& format, uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
  const size_t samples = size_t{frameCapacity} * format.channelCount;
  if (format.commonFormat == CommonFormat::kFloat32) {
    floats_.assign(samples, 0.0f);
  } else {
    bytes_.assign(samples * bytesPerSample(format.commonFormat), 0);
  }
  pointPlanes();
}

// The plane pointers are rebuilt rather than copied, since copies would point into the other
// buffer's storage.
AudioPCMBuffer::AudioPCMBuffer(const AudioPCMBuffer& other)
    : format_(other.format_),
      frameCapacity_(other.frameCapacity_),
      frameLength_(other.frameLength_),
      floats_(other.floats_),
      bytes_(other.bytes_) {
  pointPlanes();
}

AudioPCMBuffer& AudioPCMBuffer::operator=(const AudioPCMBuffer& other) {
  // The copy is complete before this buffer changes, so a failed allocation leaves it as it was.
  if (this != &other) *this = AudioPCMBuffer(other);
  return *this;
}

void AudioPCMBuffer::pointPlanes() {
  planes_.clear();
  if (floats_.empty()) return;
  if (format_.interleaved) {
    planes_.push_back(floats_.data());
  } else {
    for (uint32_t c = 0; c < format_.channelCount; ++c) {
      // Planes are spaced by capacity, not by current length: with a capacity of 512, channel 1
      // starts at sample 512 even when fewer frames are in use.
      planes_.push_back(floats_.data() + size_t{c} * frameCapacity_);
    }
  }
}

bool AudioPCMBuffer::setFrameLength(uint32_t frames) noexcept {
  if (frames > frameCapacity_) return false;
  frameLength_ = frames;
  return true;
}

float* const* AudioPCMBuffer::floatChannelData() noexcept {
  return planes_.empty() ? nullptr : planes_.data();
}

const float* const* AudioPCMBuffer::floatChannelData() const noexcept {
  return planes_.empty() ? nullptr : planes_.data();
}

}  // namespace platform::audio
