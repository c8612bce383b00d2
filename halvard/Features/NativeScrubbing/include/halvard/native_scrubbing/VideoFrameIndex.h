// VideoFrameIndex: the frames of a video track in presentation order, each with its media time,
// its time on the track's timeline and a keyframe flag; a frame's position is its frame index.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <platform/media/Asset.h>
#include <platform/media/AssetTrack.h>
#include <platform/media/MediaTime.h>
#include <platform/media/VideoSampleTable.h>

namespace halvard::native_scrubbing {

// Immutable once built; read from any thread without a lock.
class VideoFrameIndex {
 public:
  struct Frame {
    platform::media::MediaTime mediaTime;  // the sample's presentation time in media time
    double presentationSeconds = 0;        // mediaTime through the track's edit list
    bool isKeyframe = false;
  };

  // The index of a track of `asset`: its samples read without decoding. Throws
  // NativeScrubbingError (noSampleCursor when the track's samples cannot be read, noFrames when
  // it has none).
  static VideoFrameIndex build(const platform::media::Asset& asset,
                               const platform::media::AssetTrack& track);
  // The index of samples in any order (decode order, as the container stores them) and the
  // track's edit list. Throws NativeScrubbingError::noFrames when there are none.
  static VideoFrameIndex make(const std::vector<platform::media::VideoSample>& samples,
                              const std::vector<platform::media::EditSegment>& segments);

  const std::vector<Frame>& frames() const { return frames_; }
  std::int64_t count() const { return static_cast<std::int64_t>(frames_.size()); }

  // The frame whose media time equals `time` (exact comparison, any timescale), or none.
  std::optional<std::int64_t> frameIndex(const platform::media::MediaTime& time) const;
  // The frame shown at `seconds`: the frame with the latest presentation time at or before it
  // (of equal ones the highest index); the first shown for earlier times and not-a-number.
  // Where presentation times ascend this is the last frame whose time is at most `seconds`.
  std::int64_t frameIndex(double seconds) const;
  // The highest keyframe at or below `frame`; 0 when there is none.
  std::int64_t keyframeAtOrBefore(std::int64_t frame) const;

 private:
  std::vector<Frame> frames_;
  // Frame indexes ordered by (presentationSeconds, index): the shown order, which differs from
  // the media order where an edit list moves some frames and not others.
  std::vector<std::int64_t> shownOrder_;
};

}  // namespace halvard::native_scrubbing
