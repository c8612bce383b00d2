// AudioFormat: the PCM layout of decoded audio sample buffers (rate and channels), and the
// silent buffers the kit makes in it.
#pragma once

#include <optional>

#include <platform/media/MediaTime.h>
#include <platform/media/SampleBuffer.h>

namespace tarnwell {

// Decoded audio in the platform's sample buffers is always interleaved 32-bit float, so the
// rate and the channel count describe it completely.
struct AudioFormat {
  int sampleRate = 0;
  int channelCount = 0;

  bool isValid() const { return sampleRate > 0 && channelCount > 0; }
  bool operator==(const AudioFormat&) const = default;

  // The format of a decoded audio buffer; nullopt for anything else (images, compressed
  // packets), whose silence the kit cannot make.
  static std::optional<AudioFormat> of(const platform::media::SampleBuffer& buffer);
};

// A new buffer of zero samples in `format` starting at `presentationTime`, of
// trunc(sampleRate * duration in seconds) frames, at least 1. Throws TWError (internalError)
// with "Silent audio duration must be greater than zero.", "Invalid audio format description.",
// "Silent audio duration exceeds UInt32 size at format description sample rate." (checked before
// anything is allocated) or, when the memory cannot be had, "AVAudioPCMBuffer for silent audio
// returned nil, check duration and format description.".
platform::media::SampleBuffer silentAudio(const AudioFormat& format,
                                          const platform::media::MediaTime& duration,
                                          const platform::media::MediaTime& presentationTime);

}  // namespace tarnwell
