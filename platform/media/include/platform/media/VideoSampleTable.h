// VideoSampleTable: the samples of one video track as the container stores them, read without
// decoding: each sample's media times (edit lists not applied) and its full-sync flag, in decode
// order.
#pragma once

#include <memory>
#include <vector>

#include "platform/media/Asset.h"
#include "platform/media/MediaTime.h"

namespace platform::media {

struct VideoSample {
  MediaTime presentationTime;  // on the track's media timeline
  MediaTime decodeTime;
  bool isFullSync = false;  // decoding can start here without any earlier sample
};

// Immutable once read; safe to share between threads.
class VideoSampleTable {
 public:
  // One pass of the demuxer over the track's packets (the container opened with its edit list
  // ignored). Samples without a presentation time are left out. Throws PlatformError when the
  // asset cannot be opened or read, or `streamIndex` is not a video track.
  static VideoSampleTable read(const Asset& asset, int streamIndex);

  const std::vector<VideoSample>& samples() const { return samples_; }

 private:
  std::vector<VideoSample> samples_;
};

}  // namespace platform::media
