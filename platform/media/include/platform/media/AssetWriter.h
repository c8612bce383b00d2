// AssetWriter: writes compressed samples of one or more inputs into a movie file (MP4, MOV or
// M4A) through a libavformat muxer, beside the target under a temporary name until finished.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/AssetWriterInput.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PlatformError.h"

namespace platform::media {

enum class WriterStatus { unknown = 0, writing, completed, failed, cancelled };

// Threads: inputs append from their own threads; everything else from one owner thread. The
// first failure sticks in error(). REQUIRES: outlives its inputs' pull threads (finishWriting()
// or cancelWriting() joins them).
class AssetWriter {
 public:
  // `fileType` is "mp4", "mov" or "ipod" (M4A). Throws PlatformError for another.
  AssetWriter(std::string path, std::string fileType);
  ~AssetWriter();
  AssetWriter(const AssetWriter&) = delete;
  AssetWriter& operator=(const AssetWriter&) = delete;

  // REQUIRES: before startWriting().
  void addInput(std::shared_ptr<AssetWriterInput> input);
  bool startWriting();
  // Samples before `time` are kept but the movie starts at `time`; only 0 or the first sample's
  // time are supported by the muxer, so this records the start for the edit list.
  void startSession(MediaTime time);
  // Waits for every input to be marked finished, writes the trailer and renames the file into
  // place. False on failure (the temporary file is removed).
  bool finishWriting();
  void cancelWriting();

  WriterStatus status() const;
  std::optional<PlatformError> error() const;
  const std::string& path() const noexcept { return path_; }

 private:
  friend class AssetWriterInput;
  bool write(int streamIndex, const SampleBuffer& sample);
  // The smallest last-appended time of the unfinished inputs other than `streamIndex`.
  MediaTime slowestOtherInput(int streamIndex) const;
  bool isWriting() const;
  void inputStateChanged();
  void fail(const PlatformError& error);

  struct Muxer;
  const std::string path_;
  const std::string fileType_;
  std::string tempPath_;
  std::vector<std::shared_ptr<AssetWriterInput>> inputs_;
  std::unique_ptr<Muxer> muxer_;
  mutable std::mutex mutex_;
  std::vector<MediaTime> lastTimes_;             // guarded by mutex_, per input
  WriterStatus status_ = WriterStatus::unknown;  // guarded by mutex_
  std::optional<PlatformError> error_;           // guarded by mutex_
};

}  // namespace platform::media
