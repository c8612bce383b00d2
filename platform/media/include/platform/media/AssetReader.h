// AssetReader: one reading pass over one track of an asset: compressed samples as stored, or
// decoded images at a chosen size, or decoded float audio at a chosen rate.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "platform/media/Asset.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PlatformError.h"
#include "platform/media/SampleBuffer.h"

namespace platform::media {

// Samples pass through undecoded, on the track's media timeline: edit lists are not applied
// (map the times with AssetTrack::segments where the track timeline is needed). With
// `onTrackTimeline` they come as a remux wants them: edit lists applied, samples before the
// first edit (an AAC encoder's start-up samples) kept at negative times and marked to be
// discarded, with the count of start-up frames to skip, so that a writer declares them again.
struct PassthroughOutput {
  bool onTrackTimeline = false;
};

// Decoded images in `pixelFormat`, scaled to exactly width x height (not rotated). Times are on
// the track's timeline (edit lists applied). With `appliesPreferredTransform` (4:2:0 formats
// only) the picture is turned upright by the track's display matrix (quarter turns and mirrors)
// and width x height is the upright size.
struct VideoDecodeOutput {
  PixelFormat pixelFormat = PixelFormat::yuv420BiPlanarFullRange;
  int width = 0;
  int height = 0;
  bool appliesPreferredTransform = false;
};

// Decoded audio as interleaved 32-bit floats at `sampleRate` (0: the track's own) with
// `channelCount` channels: 1 mixes every channel down, the track's own count keeps them, and 2
// plays a mono track on both sides at full level. With `nonFiniteAsSilence`, a decoded sample
// that is not a finite number (NaN, an infinity) is read as 0 before it is mixed or resampled,
// so that no filter carries it to its neighbours; without it, it passes as decoded.
struct AudioDecodeOutput {
  double sampleRate = 0;
  int channelCount = 1;
  bool nonFiniteAsSilence = false;
};

using OutputSettings = std::variant<PassthroughOutput, VideoDecodeOutput, AudioDecodeOutput>;

enum class ReaderStatus { unknown = 0, reading, completed, failed, cancelled };

// Threads: copyNextSampleBuffer() from one thread at a time; cancelReading(), status() and
// error() from any thread. A failure sticks: status() stays failed and error() keeps it.
class AssetReader {
 public:
  // Throws PlatformError when the asset cannot be read at all (its properties failed to load).
  explicit AssetReader(std::shared_ptr<Asset> asset);
  ~AssetReader();
  AssetReader(const AssetReader&) = delete;
  AssetReader& operator=(const AssetReader&) = delete;

  const std::shared_ptr<Asset>& asset() const { return asset_; }
  // Limits the pass to samples that overlap `range` (compressed samples and images). Decoded
  // audio is then cut to the range frame by frame: its first buffer starts at the range's start
  // (or later, where the track starts later), each buffer stamped with its own time on the
  // track's timeline (encoder delay and edit lists applied). Without a range decoded audio
  // covers the whole track, stamped from 0. REQUIRES: before startReading().
  void setTimeRange(MediaTimeRange range);
  // The one output of this reader. Throws PlatformError for a second output or settings that
  // do not fit the track. REQUIRES: before startReading().
  void addOutput(const AssetTrack& track, OutputSettings settings);

  // Opens and positions the pass. False on failure, with error() set.
  bool startReading();
  // The next sample, or nothing at the end, after cancelReading() or on failure.
  std::optional<SampleBuffer> copyNextSampleBuffer();
  void cancelReading();

  ReaderStatus status() const;
  std::optional<PlatformError> error() const;

 private:
  struct Pass;
  void fail(const PlatformError& error);
  static std::shared_ptr<PixelBuffer> upright(Pass& pass, std::shared_ptr<PixelBuffer> image);

  std::shared_ptr<Asset> asset_;
  std::optional<MediaTimeRange> timeRange_;
  std::optional<AssetTrack> track_;
  OutputSettings settings_;
  std::unique_ptr<Pass> pass_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  ReaderStatus status_ = ReaderStatus::unknown;  // guarded by mutex_
  std::optional<PlatformError> error_;           // guarded by mutex_
};

}  // namespace platform::media
