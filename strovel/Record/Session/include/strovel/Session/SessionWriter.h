// SessionWriter: writes one recording session of one captured stream: a plain MP4 or M4A file,
// or fragmented MP4 segments with an HLS playlist, gated by the session-bounded retimer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <platform/concurrency/SerialQueue.h>
#include <platform/log/Logger.h>
#include <platform/media/AssetWriter.h>
#include <platform/media/AssetWriterInput.h>
#include <platform/media/MediaTime.h>
#include <platform/media/SampleBuffer.h>
#include <strovel/Session/AssetWriterSettings.h>
#include <strovel/Session/BackpressureBuffer.h>
#include <strovel/Session/SegmentedAssetWriterDelegate.h>
#include <strovel/Session/Session.h>
#include <strovel/Session/SessionBoundedRetimer.h>
#include <strovel/Session/SessionMetadataWriter.h>
#include <strovel/Utilities/RecorderAbortMode.h>

namespace strovel {

// Made by a recorder for every session it prepares; fed with every captured sample and its
// host-clock time; completed once the session has ended. The written timeline starts at the
// session's start (time 0 of the file); Output::startTime gives that start on the host clock.
//
// Every form survives a crash up to its last fragment of about two seconds: the segmented form
// as segments listed by a playlist that is always ended, the plain form as one fragmented MP4
// file. A plain file that the owner names while it is written (an updateMetadata callback is
// given) is written at its final name from the start, one whole fragment at a time; one that is
// reported only when complete is written beside it and put in place then, with every whole
// fragment also when the writer failed (a full disk).
//
// The partial result goes to updateMetadata once the output can be read: when the playlist is
// first published or the first fragment of the plain file is on disk. A listed file is always
// there and decodes.
//
// Threads: processSampleBuffer() may be called from any thread, in time order (calls are
// serialised by the retimer); completeRecording() from any number of threads at once, all of
// which get the result of the one completion. The updateMetadata callback runs on the writer's
// encoder thread or inside completeRecording(), before the completion returns, and must not
// call back into the writer.
//
//   SessionWriter writer("display-0", session, false, true,
//                        AssetWriterSettings::video("h264", 1920, 1080, compression),
//                        folder, true, nullptr, logger, [](const auto& partial) { ... });
//   writer.processSampleBuffer(frame, frame.presentationTimeStamp());  // never throws
//   SessionWriter::Output output = writer.completeRecording();       // after session->stop()
class SessionWriter {
 public:
  using MediaTime = platform::media::MediaTime;
  using SampleBuffer = platform::media::SampleBuffer;

  struct Output {
    std::filesystem::path outputURL;
    std::optional<std::filesystem::path> metadataURL;
    double startTime = 0;               // seconds on the host clock
    std::optional<MediaTime> duration;  // none in the partial result
    bool operator==(const Output&) const = default;
  };
  using UpdateMetadata = std::function<void(const Output&)>;
  // Where the writer reports the failure of its asset writer.
  using AbortReporter = std::function<void(std::exception_ptr, RecorderAbortMode)>;

  // Throws StrovelError internalError ("Only supports mediaType video or audio", or the
  // settings' failure), SessionWriterError, or the platform's error. After it returns, the
  // asset writer is writing and its session has not started.
  SessionWriter(std::string id, std::shared_ptr<const Session> session,
                bool enableUnboundedBackpressureBuffer, bool logMultipleSamplesWarning,
                AssetWriterSettings assetWriterSettings, std::filesystem::path outputDirectory,
                bool segmented, std::shared_ptr<SessionMetadataWriter> metadataWriter,
                platform::log::Logger logger, UpdateMetadata updateMetadata);
  ~SessionWriter();
  SessionWriter(const SessionWriter&) = delete;
  SessionWriter& operator=(const SessionWriter&) = delete;

  // Replaces Globals::handleRecorderAbortedRecording as the receiver of the writer's one abort
  // report. REQUIRES: called before the first sample.
  void setAbortReporter(AbortReporter reporter) { abortReporter_ = std::move(reporter); }

  // Never fails: an error is logged and the sample dropped.
  void processSampleBuffer(const SampleBuffer& sample, const MediaTime& time);

  // Blocks until the one completion has run; throws its failure:
  // SessionWriterError::noMediaWritten when a segmented session could write none of its media
  // segments (no playlist and no segment of it is left, nor its side file).
  Output completeRecording();

  const std::string& id() const { return id_; }
  const std::filesystem::path& outputURL() const { return outputURL_; }
  std::int64_t totalFramesProcessed() const { return totalFramesProcessed_.load(); }
  // Samples the asset writer input took.
  std::int64_t framesWritten() const { return framesWritten_.load(); }
  // Samples lost on the way: refused by the input, dropped while it was not ready, or older than
  // the last one written.
  std::int64_t framesLost() const;
  // The asset writer's failure once it has one; the writer has then reported it to the abort
  // handler itself, and every later sample is lost.
  std::optional<platform::media::PlatformError> failure() const { return assetWriter_->error(); }
  platform::media::AssetWriter& assetWriter() { return *assetWriter_; }
  platform::media::AssetWriterInput& assetWriterInput() { return *assetWriterInput_; }

  // The retimer's handler and the back-pressure buffer's handler.
  void handleRetimedBuffer(SessionBoundedRetimerItemPosition position,
                           const SampleBuffer& originalBuffer, const MediaTime& time);
  BackpressureBufferHandlerResult appendToAssetWriter(const SampleBuffer& sample);

 private:
  struct PreviousTimes {
    MediaTime original, decode, updated, duration;
  };

  Output performRecordingCompletion(double askedEnd);
  bool waitForLastFrames();
  void fullyFlushBackpressureBuffer();
  // Sleeps unless the writer is being destroyed; false when cut short.
  bool sleepFor(std::chrono::nanoseconds duration);
  // Sleeps until the retimer has finished (the session's last sample has come) or `duration`
  // has passed; false when the writer is being destroyed.
  bool sleepForLastSample(std::chrono::nanoseconds duration);
  void observeError();
  Output partialOutput() const;
  // The output can be read (a playlist published, a fragment on disk): reports the partial
  // result once the first sample's time is known as well.
  void mediaReachedDisk();
  void reportPartialOnce();
  void removeUnnamedFile();
  // Finishes the side file and removes it: its session keeps nothing.
  void discardMetadataFile();

  const std::string id_;
  platform::log::Logger logger_;
  const std::string loggerSource_;
  UpdateMetadata updateMetadata_;
  AbortReporter abortReporter_;
  std::shared_ptr<platform::concurrency::SerialQueue> segmentCallbackQueue_;
  std::shared_ptr<const Session> session_;
  std::filesystem::path outputURL_;
  std::unique_ptr<platform::media::AssetWriter> assetWriter_;
  std::shared_ptr<SegmentedAssetWriterDelegate> segmentedAssetWriterDelegate_;
  std::shared_ptr<SessionMetadataWriter> metadataWriter_;
  std::shared_ptr<platform::media::AssetWriterInput> assetWriterInput_;
  const bool logMultipleSamplesWarning_;
  SessionBoundedRetimer<SampleBuffer> sessionBoundedRetimer_;
  std::optional<MediaTime> firstFramePresentationTime_;  // written inside the retimer's block
  std::atomic<std::int64_t> totalFramesProcessed_ = 0;
  std::atomic<std::int64_t> framesWritten_ = 0;
  std::atomic<std::int64_t> framesRefused_ = 0;
  std::unique_ptr<BackpressureBuffer> backpressureBuffer_;
  std::optional<PreviousTimes> previousTimes_;  // written inside the retimer's block
  std::atomic<bool> errorReported_ = false;
  std::mutex partialMutex_;
  bool mediaOnDisk_ = false;                // guarded by partialMutex_
  bool partialReported_ = false;            // guarded by partialMutex_
  std::optional<double> partialStartTime_;  // guarded by partialMutex_
  // The session's end, once the writer has been told it (the asset writer then trims there).
  std::optional<MediaTime> endTold_;    // written inside the retimer's block
  bool writesInPlace_ = false;          // the plain file is made at its final name
  std::atomic<bool> keptFile_ = false;  // the completion reported the file
  std::atomic<bool> unnamedFileRemoved_ = false;
  std::atomic<bool> completing_ = false;  // the retimer is being finished

  std::mutex completionMutex_;  // the "SessionWriter.completion" queue
  std::shared_future<Output> completionTask_;
  std::mutex sleepMutex_;
  std::condition_variable sleepCv_;
  bool destroying_ = false;       // guarded by sleepMutex_
  bool retimerFinished_ = false;  // guarded by sleepMutex_
  std::atomic<bool> retimerFinishedTold_ = false;
};

}  // namespace strovel
