// JoinedVideoTrack: the one video track of an export's movie made from its segment files: the
// format they are written under (H.264 parameter sets compared by id) and the sample source that
// retimes them onto one continuous timeline without decoding them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <platform/media/AssetReader.h>
#include <platform/media/FormatDescription.h>
#include <platform/media/MediaTime.h>
#include <platform/media/SampleBuffer.h>

namespace halvard::audio_composition {

// Which parameter set: the NAL unit type (7 SPS, 8 PPS) and the set's own id.
struct H264ParameterSetKey {
  uint8_t nalType = 0;
  uint32_t id = 0;
  bool operator==(const H264ParameterSetKey&) const = default;
  auto operator<=>(const H264ParameterSetKey&) const = default;
};

// Each set's whole NAL unit (header and emulation-prevention bytes kept, no length prefix).
using H264ParameterSetTable = std::map<H264ParameterSetKey, std::vector<uint8_t>>;

using FormatPtr = std::shared_ptr<const platform::media::FormatDescription>;

// The description every segment's samples can be written under: the first when all are equal,
// else the first H.264 one holding every parameter set of all segments with equal bytes.
// REQUIRES: at least one description. Throws AudioCompositionError::muxFailed.
FormatPtr joinedVideoFormat(const std::vector<FormatPtr>& formats);

// The parameter sets of an H.264 description by key; a later set under one key replaces an
// earlier one. Throws AudioCompositionError::muxFailed.
H264ParameterSetTable h264ParameterSets(const platform::media::FormatDescription& format);

// The first unsigned Exp-Golomb value of `nal` after `skip` bytes, read with the emulation
// prevention removed first; nothing when the bits run out or 32 zero bits lead.
std::optional<uint32_t> firstExpGolomb(const std::vector<uint8_t>& nal, size_t skip);

// Hands out the samples of the segments in order, compressed, each segment's first sample
// presented where the ones before end. Every sample keeps its distances to its segment's first
// one in decode and presentation time (a variable-rate recording stays as it was recorded); each
// segment's first sample is decoded the largest reordering delay of the segments' first samples
// before the segment's start, and decode times always rise. Used by one pump only (not
// thread-safe).
class SegmentedVideoSamples {
 public:
  // `outputs`, `durations` and `formats` are per segment; a format replaces the samples' own
  // description (nullptr keeps it).
  SegmentedVideoSamples(std::vector<std::shared_ptr<platform::media::AssetReader>> outputs,
                        std::vector<platform::media::MediaTime> durations,
                        std::vector<FormatPtr> formats);

  // The next retimed sample, or nothing once every segment is exhausted. Throws
  // AudioCompositionError::muxFailed for a sample without numeric timing: leaving it out would
  // end the track early in a movie reported complete.
  std::optional<platform::media::SampleBuffer> next();
  // How many samples next() has handed out.
  int64_t handedOut() const { return handedOut_; }

 private:
  void readFirstFrames();
  std::optional<platform::media::SampleBuffer> copyNonEmpty(platform::media::AssetReader& output);
  platform::media::SampleBuffer retimed(const platform::media::SampleBuffer& sample);

  std::vector<std::shared_ptr<platform::media::AssetReader>> outputs_;
  std::vector<platform::media::MediaTime> durations_;
  size_t segmentIndex_ = 0;
  platform::media::MediaTime offset_ = platform::media::MediaTime::zero();
  bool hasOffset_ = false;
  platform::media::MediaTime endOfPrevious_ = platform::media::MediaTime::zero();
  std::optional<std::vector<std::optional<platform::media::SampleBuffer>>> firstFrames_;
  // What is added to the decode times of the current segment.
  platform::media::MediaTime decodeOffset_ = platform::media::MediaTime::zero();
  // Per segment, its first sample's presentation less decode time; their largest.
  std::vector<platform::media::MediaTime> decodeDelays_;
  platform::media::MediaTime decodeShift_ = platform::media::MediaTime::zero();
  // Where the last sample's decoding ends: the decode time of a sample without one.
  platform::media::MediaTime nextDecodeTime_ = platform::media::MediaTime::zero();
  std::optional<platform::media::MediaTime> lastDecodeTime_;
  std::vector<FormatPtr> formats_;
  int64_t handedOut_ = 0;
};

}  // namespace halvard::audio_composition
