// AssetTrack: the facts of one track of an asset: kind, sizes, display transform, nominal rate,
// edit list and coding.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MediaType.h"

namespace platform::media {

// An affine transform [a b 0; c d 0; tx ty 1] applied to row vectors (x, y, 1), as stored in an
// ISO BMFF track header or display matrix.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const AffineTransform&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// `size` transformed by `t` (translation ignored); sides may come out negative.
Size applyTransform(const Size& size, const AffineTransform& t);

// One entry of a track's edit list: `source` is a media-time range (empty for an edit that
// inserts nothing), `target` the range it occupies on the track's timeline.
struct EditSegment {
  bool isEmpty = false;
  MediaTimeRange source;
  MediaTimeRange target;
};

struct AssetTrack {
  int trackID = 0;      // the container's track id
  int streamIndex = 0;  // index among the asset's tracks
  MediaType mediaType = MediaType::unknown;
  Size naturalSize;                    // stored (coded) size times the pixel aspect ratio
  AffineTransform preferredTransform;  // from the display matrix; identity when absent
  float nominalFrameRate = 0;          // 0 when unknown
  int32_t naturalTimeScale = 0;        // the media timescale
  MediaTimeRange timeRange;            // on the track's timeline
  std::vector<EditSegment> segments;   // as stored; empty when the track has no edit list
  std::shared_ptr<const FormatDescription> format;  // nullptr when the coding is unknown
};

}  // namespace platform::media
