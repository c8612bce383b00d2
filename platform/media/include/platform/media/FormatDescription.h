// FormatDescription: the coding of a track's samples (codec and its parameters), shared by the
// samples read from it and handed to writer inputs as their format hint.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MediaType.h"

struct AVCodecParameters;

namespace platform::media {

// Immutable once made; safe to share between threads.
class FormatDescription {
 public:
  // Takes a copy of `parameters`.
  FormatDescription(const AVCodecParameters& parameters, MediaType mediaType);
  // A video description from its parts (codec by FFmpeg's short name, e.g. "h264"); throws
  // std::invalid_argument for an unknown codec.
  static std::shared_ptr<const FormatDescription> makeVideo(const std::string& codecName, int width,
                                                            int height,
                                                            const std::vector<uint8_t>& extradata);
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
  // Same media type, codec, picture size, sound rate and channel count, and byte-equal codec
  // configuration (extradata): samples of one may be written under the other.
  bool equals(const FormatDescription& other) const;
  // H.264 ('avc1') only: the parameter sets of its decoder configuration record (avcC,
  // ISO/IEC 14496-15), SPS then PPS then SPS extensions, each a whole NAL unit with its header
  // and emulation-prevention bytes and without length prefix. Nothing when the description is
  // not H.264 or its record cannot be read.
  std::optional<std::vector<std::vector<uint8_t>>> h264ParameterSets() const;

 private:
  AVCodecParameters* parameters_;
  MediaType mediaType_;
};

}  // namespace platform::media
