// CaptureHelper: the capture engine of one capture input: proves the input at set-up, stamps
// every sample on the uptime clock, bridges stalls, turns a turned device's frames back, and
// writes every recording session through a session writer of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Tarnwell/FrameRepeater.h>
#include <Tarnwell/HostClock.h>
#include <Tarnwell/TimedAudioGapFiller.h>
#include <platform/capture/CaptureInput.h>
#include <platform/concurrency/RunLoop.h>
#include <platform/concurrency/SerialQueue.h>
#include <platform/log/Logger.h>
#include <platform/media/PixelBuffer.h>
#include <platform/media/SampleBuffer.h>
#include <strovel/Configuration/UserMessage.h>
#include <strovel/DeviceRecorders/AudioRenderer.h>
#include <strovel/DeviceRecorders/AudioSilenceDetector.h>
#include <strovel/DeviceRecorders/VideoOrientationChangesMetadataWriter.h>
#include <strovel/Session/AssetWriterSettings.h>
#include <strovel/Session/EndedSessionCloser.h>
#include <strovel/Session/Session.h>
#include <strovel/Session/SessionWriter.h>
#include <strovel/Utilities/RecorderAbortMode.h>
#include <strovel/Utilities/RingBuffer.h>

namespace strovel {

// The order of calls: make(), setup() once, then prepare() per session and
// completeSessionsAndInvokeUpdateMetadata() when one ends, and cleanup() once at the end (also
// after a failed setup()). From setup() on, samples flow into a ring of the last three; from
// the first prepare() on, also into every session writer made so far (each takes what falls
// within its session).
//
// Threads: the owner calls the members above from its own tasks, one at a time. Samples and
// drops arrive on the serial queue "CaptureHelperSampleBufferQueue"; repeats come from the
// frame repeater's timer; the health timer runs on the main run loop. REQUIRES: the update
// callbacks given to prepare() do not call back into the engine, and cleanup() has run before
// the owner lets go of its last reference.
//
//   auto engine = CaptureHelper::make("webcam", input, false, false, settings, folder, false,
//                                     false, false, UserMessage::noFramesWebcamTryDifferentCamera,
//                                     nullptr, nullptr, logger);
//   engine->setup();
//   engine->prepare(session, true, [](std::int64_t k, const SessionWriter::Output& o) { ... });
//   engine->completeSessionsAndInvokeUpdateMetadata();  // once the session has ended
//   auto outputs = engine->cleanup();
class CaptureHelper : public std::enable_shared_from_this<CaptureHelper> {
 public:
  using MediaTime = platform::media::MediaTime;
  using SampleBuffer = platform::media::SampleBuffer;
  using UpdateMetadata = std::function<void(std::int64_t, const SessionWriter::Output&)>;

  // The older build's engine. Every captured sample goes through `gapFiller` first and what it
  // returns goes on, in order; there is no timed gap filler, frame repeater, health or stall
  // timer. A gap-filler or writer failure stops the input and goes to `reportAbort` with
  // `failed` (which reports it once). Sessions are plain files without a callback, and
  // orientation changes go to the file `openChangesFile` opens. Nothing tells this engine that
  // a session ended: each prepare() starts the completion of the sessions that have ended by
  // then, on tasks of their own, so that a disk that fills later costs a finished session
  // nothing; cleanup() completes the rest.
  struct OlderVariant {
    std::function<std::vector<SampleBuffer>(const SampleBuffer&)> gapFiller;
    std::function<void(std::exception_ptr, RecorderAbortMode)> reportAbort;
    VideoOrientationChangesMetadataWriter::OpenChangesFile openChangesFile;
  };
  // Each sample on its own: the gap filler of every input but a kit microphone's.
  static std::vector<SampleBuffer> passAlone(const SampleBuffer& sample) { return {sample}; }

  struct Dimensions {
    int width = 0;
    int height = 0;
    friend bool operator==(const Dimensions&, const Dimensions&) = default;
  };

  // Throws DeviceError (cantAddDeviceToSession without an input, cantFindEnabledConnection when
  // the input delivers another media type than the settings ask for) or StrovelError
  // internalError ("CaptureHelper not supporting AVMediaType" for a type neither video nor
  // audio; an id that cannot name files). Nothing is started.
  static std::shared_ptr<CaptureHelper> make(
      std::string id, std::shared_ptr<platform::capture::CaptureInput> input,
      bool enableUnboundedBackpressureBuffer, bool logMultipleSamplesWarning,
      AssetWriterSettings assetWriterSettings, std::filesystem::path outputDirectory,
      bool useDynamicVideoSize, bool isContinutityCamera, bool isElgatoCamLink4K,
      UserMessage firstFrameTimeoutUserMessage,
      std::shared_ptr<AudioSilenceDetector> audioSilenceDetector,
      std::shared_ptr<AudioRenderer> audioRenderer, platform::log::Logger logger,
      std::optional<OlderVariant> older = std::nullopt);
  ~CaptureHelper();
  CaptureHelper(const CaptureHelper&) = delete;
  CaptureHelper& operator=(const CaptureHelper&) = delete;

  // Starts the input (3.0 s limit), waits for two samples (5.0 s), checks the input's clock and
  // the frame duration and, with dynamic video size, takes the output size from the first
  // frames. Throws the timeout StrovelErrors (with the user message), DeviceError
  // (unexpectedFramerate, missingFormatDescription, missingImageBuffer) or
  // CVPixelBufferPoolError.
  void setup();
  // Opens session k (the number of sessions so far) as "<id>-k" and replays the ring into it.
  // Throws what the writers' construction or the orientation writer throws; no session is
  // added then.
  void prepare(std::shared_ptr<const Session> session, bool segmented,
               UpdateMetadata updateMetadata);
  // Completes every session writer in order and reports each output; throws the first failure.
  void completeSessionsAndInvokeUpdateMetadata();
  // Completes every writer at once, then stops timers, the input and the renderer, whatever the
  // completions did; then throws the first completion failure, or returns the outputs in
  // session order.
  std::vector<SessionWriter::Output> cleanup();
  // The same clean-up, keeping what it could: the outputs of the writers that completed, in
  // session order, and the first completion failure (or none).
  struct CleanupResult {
    std::vector<SessionWriter::Output> outputs;
    std::exception_ptr failure;
  };
  CleanupResult cleanupKeepingCompleted();

  const std::string& id() const { return id_; }
  bool isClockTrusted() const { return isClockTrusted_.load(); }
  std::optional<Dimensions> initialDimensions() const;
  // The writer settings every session is made with (with the size set up from the first frame).
  AssetWriterSettings assetWriterSettings() const;
  std::int64_t ringBufferCount() const { return buffer_.count(); }

 private:
  struct Entry;
  struct StallTimer;

  CaptureHelper(std::string id, std::shared_ptr<platform::capture::CaptureInput> input,
                bool enableUnboundedBackpressureBuffer, bool logMultipleSamplesWarning,
                AssetWriterSettings assetWriterSettings, std::filesystem::path outputDirectory,
                bool useDynamicVideoSize, bool isContinutityCamera, bool isElgatoCamLink4K,
                UserMessage firstFrameTimeoutUserMessage,
                std::shared_ptr<AudioSilenceDetector> audioSilenceDetector,
                std::shared_ptr<AudioRenderer> audioRenderer, platform::log::Logger logger,
                std::optional<OlderVariant> older);
  void configure();

  // The sample path (CaptureHelper.cpp).
  void captureOutput(const SampleBuffer& sample);  // on sampleBufferQueue_
  void processSampleBuffer(const SampleBuffer& originalSampleBuffer);
  void frameRepeaterHandler(const SampleBuffer& adjustedSampleBuffer, const MediaTime& adjustedPTS,
                            const std::optional<MediaTime>& repeatAddedTime);
  std::optional<SampleBuffer> rotateSampleBuffer(const SampleBuffer& sample);
  std::shared_ptr<platform::media::PixelBuffer> rotatePixelBuffer(
      const platform::media::PixelBuffer& image);
  std::vector<std::shared_ptr<Entry>> entries() const;
  // Completes the entry's session (once; later calls answer the same output) and keeps only
  // its output.
  SessionWriter::Output complete(const std::shared_ptr<Entry>& entry);
  // The older engine's completion of an ended session before the clean-up; a failure is
  // logged (the clean-up meets it again).
  void completeEarly(const std::shared_ptr<Entry>& entry);

  // Set-up (CaptureHelperSetup.cpp).
  SampleBuffer waitForTwoFrames();
  bool validateSessionClock(double after);
  bool validateFrameDuration(const std::vector<SampleBuffer>& frames);
  void useFirstFrameSize(const SampleBuffer& kept);

  // Health and diagnostics (CaptureHelperHealth.cpp).
  void startHealthTimer();
  void logHealth();
  void startAudioStallDetection();
  void checkAudioStall();  // on sampleBufferQueue_
  void logMicrophoneMode();
  void captureOutputDidDrop(const SampleBuffer& sample);  // on sampleBufferQueue_
  void countDeliveredSample();
  void countRepeatedFrame(const MediaTime& repeatAddedTime);
  void stopTimers();

  const std::shared_ptr<platform::concurrency::SerialQueue> sampleBufferQueue_;
  const std::string id_;
  const platform::log::Logger logger_;
  const std::string loggerSource_;
  const std::shared_ptr<platform::capture::CaptureInput> input_;
  const bool enableUnboundedBackpressureBuffer_;
  const bool logMultipleSamplesWarning_;
  const std::filesystem::path outputDirectory_;
  const bool useDynamicVideoSize_;
  const bool isContinutityCamera_;
  const bool isElgatoCamLink4K_;
  const UserMessage firstFrameTimeoutUserMessage_;
  const std::shared_ptr<AudioSilenceDetector> audioSilenceDetector_;
  const std::shared_ptr<AudioRenderer> audioRenderer_;
  const std::optional<OlderVariant> older_;
  const std::shared_ptr<tarnwell::HostClock> hostClock_;
  const bool timedAudioGapFillerEnabled_;
  const bool frameRepeaterEnabled_;
  tarnwell::TimedAudioGapFiller timedAudioGapFiller_;
  tarnwell::FrameRepeater<SampleBuffer> frameRepeater_;
  std::atomic<bool> isClockTrusted_ = false;

  // Health: counters of the current interval, the time of the last sample, the starvation.
  std::atomic<std::int64_t> healthFramesReceived_ = 0;
  std::atomic<std::int64_t> healthFramesRepeated_ = 0;
  std::atomic<double> lastCaptureOutputTime_ = 0;  // wall-clock seconds
  std::mutex healthMutex_;
  std::optional<double> healthStarvationStart_;  // guarded by healthMutex_; wall-clock seconds
  platform::concurrency::RunLoop::Timer healthTimer_;  // set by setup(), cancelled by cleanup()
  std::shared_ptr<StallTimer> audioStallCheckTimer_;   // likewise

  RingBuffer<std::pair<SampleBuffer, MediaTime>> buffer_{3};

  mutable std::mutex mutex_;
  AssetWriterSettings assetWriterSettings_;                            // guarded by mutex_
  std::vector<std::shared_ptr<Entry>> sessionWriters_;                 // guarded by mutex_
  std::function<void()> bufferChanged_;                                // guarded by mutex_
  std::shared_ptr<platform::media::PixelBufferPool> pixelBufferPool_;  // guarded by mutex_
  std::optional<Dimensions> initialDimensions_;                        // guarded by mutex_
  bool cleanedUp_ = false;                                             // guarded by mutex_
  // Held while a sample goes to the ring and the writers, and while prepare() replays the ring
  // into a new writer and adds it: every writer sees each sample once, in order.
  std::mutex fanOutMutex_;
  // The older engine's completions of ended sessions. Last: its tasks use the members above,
  // and end before they go.
  EndedSessionCloser endedSessions_;
};

// The size of a video sample: its image's, else its format description's.
std::optional<CaptureHelper::Dimensions> videoDimensions(const platform::media::SampleBuffer& s);

}  // namespace strovel
