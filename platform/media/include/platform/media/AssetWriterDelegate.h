// AssetWriterDelegate: receives the segments of an asset writer in segment mode: one
// initialization segment, then media segments with a report of their timing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MediaTime.h"

namespace platform::media {

class AssetWriter;

enum class SegmentType { unknown = 0, initialization, separable };

// The first sample of a segment's video track.
struct SegmentSampleInformation {
  MediaTime presentationTimeStamp;
  int64_t offset = 0;  // of the sample's bytes in the segment
  int64_t length = 0;
  bool isSyncSample = false;
};

struct SegmentTrackReport {
  MediaTime earliestPresentationTimeStamp;  // on the written timeline
  MediaTime duration;                       // sum of the segment's sample durations
  std::optional<SegmentSampleInformation> firstVideoSampleInformation;
};

struct SegmentReport {
  std::vector<SegmentTrackReport> trackReports;
};

// The bytes of one segment; shared, never copied on the way to the file.
using SegmentData = std::shared_ptr<const std::vector<uint8_t>>;

// Called on the writer's own threads (an input's encoder thread, or the thread that calls
// startWriting()/finishWriting()), one segment at a time, never with a lock of the writer held.
class AssetWriterDelegate {
 public:
  virtual ~AssetWriterDelegate() = default;
  virtual void didOutputSegmentData(AssetWriter& writer, const SegmentData& data, SegmentType type,
                                    const std::optional<SegmentReport>& report) = 0;
};

// "initialization", "separable", or "unknown".
std::string segmentTypeName(SegmentType type);

}  // namespace platform::media
