/*
 * Builds a table of a video's distinct frames in media time order, with the time each is shown at
 * after the track's edits. Frame numbers are positions in that table, while a second list holds
 * the same numbers sorted by shown time. Exact media times are looked up in the table and seconds
 * in the second list, both by binary search.
 */
#include <halvard/native_scrubbing/NativeScrubbingError.h>
#include <halvard/native_scrubbing/VideoFrameIndex.h>
#include <platform/media/PlatformError.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace halvard::native_scrubbing {

using platform::media::MediaTime;

VideoFrameIndex VideoFrameIndex::build(const platform::media::Asset& asset,
                                       const platform::media::AssetTrack& track) {
  std::vector<platform::media::VideoSample> samples;
  try {
    samples = platform::media::VideoSampleTable::read(asset, track.streamIndex).samples();
  } catch (const platform::media::PlatformError&) {
    throw NativeScrubbingError::noSampleCursor();
  }
  return make(samples, track.segments);
}

VideoFrameIndex VideoFrameIndex::make(const std::vector<platform::media::VideoSample>& samples,
                                      const std::vector<platform::media::EditSegment>& segments) {
  struct Pair {
    MediaTime time;
    bool isSync;
  };
  std::vector<Pair> pairs;
  pairs.reserve(samples.size());
  for (const auto& s : samples) {
    // A time that is not numeric has no place in the sorted order that the searches depend on.
    if (s.presentationTime.isNumeric()) pairs.push_back({s.presentationTime, s.isFullSync});
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& a, const Pair& b) { return a.time < b.time; });
  std::vector<const platform::media::EditSegment*> mappings;
  for (const auto& segment : segments) {
    if (!segment.isEmpty) mappings.push_back(&segment);
  }
  VideoFrameIndex index;
  for (const auto& pair : pairs) {
    if (!index.frames_.empty() && index.frames_.back().mediaTime == pair.time) {
      // Samples with equal times become one frame, which is a keyframe if any of them is a sync
      // sample.
      index.frames_.back().isKeyframe = index.frames_.back().isKeyframe || pair.isSync;
      continue;
    }
    MediaTime shown = pair.time;
    // The first non-empty edit segment containing the time decides; a time outside them all is
    // shown at its own media time.
    for (const auto* segment : mappings) {
      if (segment->source.containsTime(pair.time)) {
        shown =
            platform::media::mapTimeFromRangeToRange(pair.time, segment->source, segment->target);
        break;
      }
    }
    index.frames_.push_back({pair.time, shown.seconds(), pair.isSync});
  }
  if (index.frames_.empty()) throw NativeScrubbingError::noFrames();
  // Edits can reorder frames: if frames 0, 1, 2 are shown at 5, 1 and 3 seconds, the list becomes
  // 1, 2, 0.
  index.shownOrder_.resize(index.frames_.size());
  std::iota(index.shownOrder_.begin(), index.shownOrder_.end(), 0);
  const auto& frames = index.frames_;
  std::stable_sort(index.shownOrder_.begin(), index.shownOrder_.end(),
                   [&](std::int64_t a, std::int64_t b) {
                     return frames[a].presentationSeconds < frames[b].presentationSeconds;
                   });
  return index;
}

// Finds exact matches; a time between two frames gives no result.
std::optional<std::int64_t> VideoFrameIndex::frameIndex(const MediaTime& time) const {
  std::int64_t low = 0;
  std::int64_t high = count();
  while (low < high) {
    const std::int64_t mid = low + (high - low - 1) / 2;
    const auto order = frames_[mid].mediaTime <=> time;
    if (order == 0) return mid;
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return std::nullopt;
}

// A time before the first shown frame gives that frame, and one past the end gives the last.
std::int64_t VideoFrameIndex::frameIndex(double seconds) const {
  if (frames_.size() < 2) return 0;
  // Upper-biased search over the shown order: the last entry whose time is at most `seconds`.
  std::int64_t low = 0;
  std::int64_t high = count() - 1;
  while (low < high) {
    // Rounding up is needed for the loop to end: with low 0 and high 1, rounding down gives 0, and
    // low = mid would never advance.
    const std::int64_t mid = low + (high - low + 1) / 2;
    if (seconds >= frames_[shownOrder_[mid]].presentationSeconds) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return shownOrder_[low];
}

// Frame 0 is the answer when no keyframe is found, whether or not it is marked as one, and also
// for negative input.
std::int64_t VideoFrameIndex::keyframeAtOrBefore(std::int64_t frame) const {
  for (std::int64_t f = std::min(frame, count() - 1); f > 0; --f) {
    if (frames_[f].isKeyframe) return f;
  }
  return 0;
}

}  // namespace halvard::native_scrubbing
