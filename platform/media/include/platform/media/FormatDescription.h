// FormatDescription: the coding of a track's samples (codec and its parameters), shared by the
// samples read from it and handed to writer inputs as their format hint.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/MediaType.h"

struct AVCodecParameters;

namespace platform::media {

// Immutable once made; safe to share between threads.
class FormatDescription {
 public:
  // Takes a copy of `parameters`.
  FormatDescription(const AVCodecParameters& parameters, MediaType mediaType);
  ~FormatDescription();
  FormatDescription(const FormatDescription&) = delete;
  FormatDescription& operator=(const FormatDescription&) = delete;

  MediaType mediaType() const noexcept { return mediaType_; }
  // The codec's short name ("h264", "hevc", "aac", "pcm_s16le", ...).
  std::string codecName() const;
  int width() const;
  int height() const;
  // Audio only: the stream's sample rate and channel count (0 when unknown).
  int sampleRate() const;
  int channelCount() const;
  // Valid for the life of this object.
  const AVCodecParameters& parameters() const noexcept { return *parameters_; }

 private:
  AVCodecParameters* parameters_;
  MediaType mediaType_;
};

}  // namespace platform::media
