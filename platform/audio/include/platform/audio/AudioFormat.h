// AudioFormat: the layout of PCM audio in a platform buffer: rate, channels, sample type,
// interleaving.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::audio {

enum class CommonFormat {
  kOther = 0,  // a layout the float routines do not handle
  kFloat32,
  kFloat64,
  kInt16,
  kInt32,
};

struct AudioFormat {
  double sampleRate = 0;
  uint32_t channelCount = 0;
  CommonFormat commonFormat = CommonFormat::kOther;
  bool interleaved = false;

  // 32-bit float, one plane per channel. Absent for a rate that is not positive and finite, or
  // for no channels at all.
  static std::optional<AudioFormat> standard(double sampleRate, uint32_t channelCount);

  bool operator==(const AudioFormat&) const = default;
};

}  // namespace platform::audio
