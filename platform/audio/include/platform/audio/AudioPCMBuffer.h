// AudioPCMBuffer: a platform block of PCM audio with a format, a capacity and a filled length.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <platform/audio/AudioFormat.h>

namespace platform::audio {

// Holds frameCapacity() frames of its format; the first frameLength() of them are valid. A
// value: copies own their samples. One thread at a time.
//
//   auto buffer = AudioPCMBuffer::make(*AudioFormat::standard(48000, 2), 4096);
//   float* const* planes = buffer->floatChannelData();  // planes[0] left, planes[1] right
//   buffer->setFrameLength(1000);
class AudioPCMBuffer {
 public:
  // Absent when the capacity is 0 or the samples would not fit in memory limits (more than
  // 2^32 samples in all).
  static std::optional<AudioPCMBuffer> make(const AudioFormat& format, uint32_t frameCapacity);

  const AudioFormat& format() const noexcept { return format_; }
  uint32_t frameCapacity() const noexcept { return frameCapacity_; }
  uint32_t frameLength() const noexcept { return frameLength_; }
  // False, and nothing changes, for a length above the capacity.
  bool setFrameLength(uint32_t frames) noexcept;

  // For 32-bit float formats: one pointer per channel when not interleaved (each to
  // frameCapacity() floats), one pointer to frameCapacity() × channels floats when interleaved.
  // Null for any other sample type. Valid until the buffer is moved or destroyed.
  float* const* floatChannelData() noexcept;
  const float* const* floatChannelData() const noexcept;

  AudioPCMBuffer(const AudioPCMBuffer& other);
  AudioPCMBuffer& operator=(const AudioPCMBuffer& other);
  AudioPCMBuffer(AudioPCMBuffer&&) noexcept = default;
  AudioPCMBuffer& operator=(AudioPCMBuffer&&) noexcept = default;

 private:
  AudioPCMBuffer(const AudioFormat& format, uint32_t frameCapacity);
  void pointPlanes();

  AudioFormat format_;
  uint32_t frameCapacity_;
  uint32_t frameLength_ = 0;
  std::vector<float> floats_;         // float formats only
  std::vector<unsigned char> bytes_;  // every other sample type
  std::vector<float*> planes_;        // into floats_
};

}  // namespace platform::audio
