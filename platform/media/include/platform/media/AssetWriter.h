// AssetWriter: writes the samples of one or more inputs into a movie file (MP4, MOV or M4A)
// through a libavformat muxer, beside the target under a temporary name until finished; or, in
// segment mode, hands fragmented MP4 segments to a delegate.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/AssetWriterDelegate.h"
#include "platform/media/AssetWriterInput.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PlatformError.h"

namespace platform::media {

enum class WriterStatus { unknown = 0, writing, completed, failed, cancelled };

// "unknown", "writing", "completed", "failed", "cancelled".
std::string writerStatusName(WriterStatus status);

// Segment mode: fragmented MP4 (ISO BMFF) for HLS. An initialization segment (ftyp, moov) is
// handed out by startWriting(); then a media segment (moof, mdat) at the first key frame at
// least `preferredOutputSegmentInterval` after the segment's start, and the last one by
// finishWriting(). One input only.
struct SegmentedOutput {
  MediaTime preferredOutputSegmentInterval = MediaTime(2, 1);
  // The written timeline starts here: the session's start time maps onto it.
  MediaTime initialSegmentStartTime = MediaTime::zero();
};

// Threads: inputs append from their own threads; everything else from one owner thread. The
// first failure sticks in error(). REQUIRES: outlives its inputs' pull threads (finishWriting()
// or cancelWriting() joins them).
class AssetWriter {
 public:
  // `fileType` is "mp4", "mov" or "ipod" (M4A). Throws PlatformError for another.
  AssetWriter(std::string path, std::string fileType);
  // Writes into the open file `fd` (a duplicate of it; the caller keeps its own and puts the
  // file in place) instead of a temporary file beside `path`, which only names it in messages.
  AssetWriter(int fd, std::string path, std::string fileType);
  // Segment mode; no file is written. Set the delegate before startWriting().
  explicit AssetWriter(SegmentedOutput output);
  ~AssetWriter();
  AssetWriter(const AssetWriter&) = delete;
  AssetWriter& operator=(const AssetWriter&) = delete;

  // REQUIRES: before startWriting(). Opens an encoding input's encoder; throws PlatformError
  // when it cannot.
  void addInput(std::shared_ptr<AssetWriterInput> input);
  // Whether an input with these settings could be added: the encoder can apply all of them and
  // the file type can hold the codec.
  bool canApplyOutputSettings(const WriterOutputSettings& settings) const;

  // File mode: the index (moov) goes in front of the samples once the file is finished, so that
  // it plays while it downloads ("faststart"). REQUIRES: before startWriting().
  void setShouldOptimizeForNetworkUse(bool optimize) { optimizeForNetworkUse_ = optimize; }
  // File mode: the movie is written as fragmented MP4, the track's description first and then
  // one fragment of samples about every `interval` (cut at key frames), each fragment written
  // whole by one write. The file on disk is then a readable movie after every fragment: a crash
  // keeps every fragment written before it, and a write that fails (a full disk) is cut back
  // off, so that the file keeps every whole fragment. Replaces the network optimisation. One
  // input only. REQUIRES: before startWriting(); `interval` a positive time.
  void setMovieFragmentInterval(MediaTime interval);
  bool isFragmentedFile() const noexcept { return movieFragmentInterval_.has_value(); }
  // Fragmented files: runs after each media fragment is on disk, on the thread that wrote it,
  // with no lock of the writer held. REQUIRES: before startWriting().
  void setFragmentWrittenHandler(std::function<void()> handler);
  // Fragmented files: how many media fragments are on disk, and the written timeline's time
  // at which the last of them ends (zero before the first).
  int64_t fragmentsWritten() const;
  MediaTime writtenEnd() const;

  bool isSegmented() const noexcept { return segmented_.has_value(); }
  // Segment mode only (else invalid).
  MediaTime preferredOutputSegmentInterval() const;
  // The delegate is held weakly. REQUIRES: before startWriting().
  void setDelegate(std::weak_ptr<AssetWriterDelegate> delegate);
  bool startWriting();
  // The sample times that map to the start of the written timeline (0, or the segment mode's
  // initial segment start): every later sample is written at its time minus `time`.
  // REQUIRES: before the first sample is appended; once.
  void startSession(MediaTime time);
  // Encoding inputs end at `time`: their last picture lasts until it, and sound and pictures
  // from it on are not written. REQUIRES: before the inputs are marked finished.
  void endSession(MediaTime time);
  // Waits for every input to be marked finished, writes the trailer and renames the file into
  // place. False on failure (the temporary file is removed). A fragmented file that failed
  // after some of its fragments were written is still closed and put in place with them, and
  // finishWriting() still returns false: error() says why the rest is missing.
  bool finishWriting();
  void cancelWriting();

  WriterStatus status() const;
  std::optional<PlatformError> error() const;
  const std::string& path() const noexcept { return path_; }

 private:
  friend class AssetWriterInput;
  bool write(int streamIndex, const SampleBuffer& sample);
  // An encoded packet (time base in packet->time_base); false when not written.
  bool writeEncoded(int streamIndex, AVPacket* packet);
  // REQUIRES: mutex_ held. Writes one packet, cutting a segment before it when due.
  int muxLocked(AVPacket* packet);
  // REQUIRES: mutex_ held. Ends the fragment in progress and queues it for the delegate, or
  // writes it to the file.
  void cutSegmentLocked();
  // Ends the fragment in progress when a key frame at `time` (written timeline) would start the
  // next one: its data then leaves at once instead of with that frame. Called by an encoding
  // input that has nothing of the fragment in flight any more.
  void cutFragmentBefore(const MediaTime& time);
  // The fragment length of segment mode or of a fragmented file; none otherwise.
  std::optional<MediaTime> fragmentInterval() const;
  // REQUIRES: mutex_ held. Appends `bytes` to the fragmented file as one piece; on failure cuts
  // the file back to its last whole fragment and returns the errno (else 0).
  int appendToFileLocked(const std::vector<uint8_t>& bytes);
  // Fragmented files: closes the file and puts it in place; false (and removed) when it holds
  // no media fragment.
  bool keepFragmentedFile();
  // Runs the fragment handler once for every fragment written since the last call.
  // REQUIRES: mutex_ not held.
  void notifyFragmentsWritten();
  // Hands the queued segments to the delegate. REQUIRES: mutex_ not held.
  void deliverSegments();
  // The written timeline's time of a sample time.
  MediaTime writtenTime(const MediaTime& sampleTime) const;
  std::optional<MediaTime> sessionEnd() const;
  // The smallest last-appended time of the unfinished inputs other than `streamIndex`.
  MediaTime slowestOtherInput(int streamIndex) const;
  bool isWriting() const;
  void inputStateChanged();
  void fail(const PlatformError& error);

  struct Muxer;
  const std::optional<SegmentedOutput> segmented_;
  const std::string path_;
  const std::string fileType_;
  std::string tempPath_;
  int intoFd_ = -1;  // the caller's file, when given
  bool optimizeForNetworkUse_ = false;
  std::optional<MediaTime> movieFragmentInterval_;
  std::function<void()> fragmentWrittenHandler_;
  std::vector<std::shared_ptr<AssetWriterInput>> inputs_;
  std::unique_ptr<Muxer> muxer_;
  mutable std::mutex mutex_;
  std::vector<MediaTime> lastTimes_;             // guarded by mutex_, per input
  WriterStatus status_ = WriterStatus::unknown;  // guarded by mutex_
  std::optional<PlatformError> error_;           // guarded by mutex_
  std::optional<MediaTime> sessionStart_;        // guarded by mutex_
  std::optional<MediaTime> sessionEnd_;          // guarded by mutex_
  int64_t fileEnd_ = 0;                          // guarded by mutex_: after the last fragment
  int64_t fragmentsWritten_ = 0;                 // guarded by mutex_
  int64_t fragmentsNotified_ = 0;                // guarded by mutex_
  MediaTime writtenEnd_ = MediaTime::zero();     // guarded by mutex_
  std::weak_ptr<AssetWriterDelegate> delegate_;
};

}  // namespace platform::media
