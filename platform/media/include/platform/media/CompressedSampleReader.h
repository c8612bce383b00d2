// CompressedSampleReader: the compressed samples of one video track over a time range, from the
// sync sample at or before its start, on the track's timeline, with what each says of the
// samples that depend on it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PlatformError.h"
#include "platform/media/SampleBuffer.h"

namespace platform::media {

// One compressed sample and its marks.
struct CompressedSample {
  SampleBuffer buffer;  // times on the track's timeline (edit lists applied), as decoded frames
  bool isNotSync = false;
  int64_t totalSize = 0;  // bytes
  // Whether later samples need this one to decode: false where the container marks it
  // disposable or its coded pictures say no other refers to them (H.264 nal_ref_idc 0, HEVC
  // sub-layer non-reference NAL types); none where nothing says.
  std::optional<bool> isDependedOnByOthers;
};

// The samples whose presentation lies in [start, end), preceded by the samples they need back to
// the last sync sample at or before start (those may present before start). Samples before the
// first sync sample of the pass are dropped: nothing could decode them.
//
// Threads: next() from one thread; cancelReading(), status() and error() from any thread. A
// failure sticks.
class CompressedSampleReader {
 public:
  CompressedSampleReader(std::shared_ptr<Asset> asset, int streamIndex, MediaTimeRange range);
  ~CompressedSampleReader();
  CompressedSampleReader(const CompressedSampleReader&) = delete;
  CompressedSampleReader& operator=(const CompressedSampleReader&) = delete;

  // Opens the asset and positions the pass. False on failure, with error() set.
  bool startReading();
  // The next sample in decoding order, or nothing at the end, after cancelReading() or on
  // failure.
  std::optional<CompressedSample> next();
  void cancelReading();

  ReaderStatus status() const;
  std::optional<PlatformError> error() const;

 private:
  struct Pass;
  void fail(const PlatformError& error);

  const std::shared_ptr<Asset> asset_;
  const int streamIndex_;
  const MediaTimeRange range_;
  std::unique_ptr<Pass> pass_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  ReaderStatus status_ = ReaderStatus::unknown;  // guarded by mutex_
  std::optional<PlatformError> error_;           // guarded by mutex_
};

}  // namespace platform::media
