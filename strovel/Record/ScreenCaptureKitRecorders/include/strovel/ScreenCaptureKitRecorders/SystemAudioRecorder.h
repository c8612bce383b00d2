// SystemAudioRecorder: records one systemAudio channel: the sound the machine plays (all of it,
// only chosen processes', or all but theirs), every buffer into a ring buffer of the latest
// three and into the session writer of every session prepared so far.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/audio/SystemAudioCapture.h>
#include <platform/capture/ShareableContent.h>
#include <platform/concurrency/SerialQueue.h>
#include <platform/log/Logger.h>
#include <platform/media/SampleBuffer.h>
#include <strovel/Conductor/Recorder.h>
#include <strovel/Configuration/SystemAudio.h>
#include <strovel/Output/Metadata.h>
#include <strovel/ScreenCaptureKitRecorders/FrameTimeoutWatch.h>
#include <strovel/ScreenCaptureKitRecorders/ScreenRecorderPolicy.h>
#include <strovel/ScreenCaptureKitRecorders/SessionWriterList.h>
#include <strovel/ScreenCaptureKitRecorders/ShareableContent.h>
#include <strovel/ScreenCaptureKitRecorders/StreamCoordinator.h>
#include <strovel/Session/AssetWriterSettings.h>
#include <strovel/Utilities/MetadataUpdater.h>
#include <strovel/Utilities/NDJSONWriter.h>
#include <strovel/Utilities/RingBuffer.h>

namespace strovel {

// What the recorder takes from the platform; tests replace parts of it.
struct SystemAudioCaptureBackend {
  using CaptureMaker = std::function<std::unique_ptr<platform::audio::SystemAudioCapture>(
      platform::audio::SystemAudioFilter, std::shared_ptr<platform::concurrency::SerialQueue>)>;

  std::function<bool()> accessGranted;
  // Throws ShareableContentTimeoutError when the content cannot be read in time.
  std::function<ShareableContent::Result()> shareableContent;
  CaptureMaker makeCapture;
  double frameTimeoutSeconds = 10.0;
  double firstBufferTimeoutSeconds = 3.0;

  // The PulseAudio server of $PULSE_SERVER and the X server of $DISPLAY.
  static SystemAudioCaptureBackend system();
};

// The capture filter of a channel, from the running applications of the shareable content.
// Throws SystemAudioRecorderError (no display) or StrovelError invalidConfiguration (none of the
// included processes runs).
platform::audio::SystemAudioFilter makeSystemAudioFilter(
    const platform::capture::ShareableContentSnapshot& content,
    const configuration::SystemAudio& configuration);

// Threads: the Recorder operations from the conductor's tasks; buffers arrive on the
// "SystemAudioRecorder.AudioSampleBufferQueue" queue, one at a time; the no-audio watch runs on
// a thread of its own.
class SystemAudioRecorder : public Recorder,
                            public std::enable_shared_from_this<SystemAudioRecorder> {
 public:
  // AAC at this bit rate, 48 kHz stereo: the writer settings of every session.
  static constexpr std::int64_t kBitRate = 128000;

  // Checks access and makes the writer settings. Throws StrovelError missingPermission.
  static std::shared_ptr<SystemAudioRecorder> make(std::string id,
                                                   configuration::SystemAudio configuration,
                                                   std::filesystem::path outputDirectory,
                                                   NDJSONWriter& stdOutWriter,
                                                   const platform::log::Logger& logger,
                                                   SystemAudioCaptureBackend backend = {},
                                                   ScreenRecorderPolicy policy = {});
  ~SystemAudioRecorder() override;

  const std::string& id() const override { return id_; }
  std::string_view typeName() const override { return "SystemAudioRecorder"; }
  void setup() override;
  void prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) override;
  void sessionEndedInvokeMetadataUpdate() override;
  Metadata::RecorderOutput cleanup() override;

  const AssetWriterSettings& assetWriterSettings() const { return assetWriterSettings_; }
  std::int64_t totalFramesProcessed() const { return totalFramesProcessed_.load(); }
  std::optional<RecorderAbortMode> recordingAborted() const { return writers_.recordingAborted(); }

  // cleanup() in two steps: completes every writer, stops the capture (unless it stopped by
  // itself) and ends the stall watch, answering the writers' outputs in session order (throws
  // as cleanup() does); then a session's record from its output.
  std::vector<SessionWriter::Output> completeForCleanup();
  metadata::SystemAudioSession sessionRecord(const SessionWriter::Output& output) const;
  Metadata::RecorderOutput recorderOutput(std::vector<metadata::SystemAudioSession> sessions) const;

  // For the audio path: a buffer as the coordinator hands it on, the capture's own stop and a
  // session writer's failure.
  void onAudioBuffer(const platform::media::SampleBuffer& buffer);
  void onStopError(std::exception_ptr error);
  void onWriterFailure(std::exception_ptr error);

 private:
  SystemAudioRecorder(std::string id, configuration::SystemAudio configuration,
                      std::filesystem::path outputDirectory, NDJSONWriter& stdOutWriter,
                      const platform::log::Logger& logger, SystemAudioCaptureBackend backend,
                      ScreenRecorderPolicy policy);
  ShareableContent::Result getSharableContent();
  void reportSession(int index, const SessionWriter::Output& output);
  // Stops the capture without holding mutex_; false when it was not running.
  bool stopCapture();
  void stopCaptureQuietly();

  const std::string id_;
  const configuration::SystemAudio configuration_;
  platform::log::Logger logger_;
  const std::string loggerSource_;
  SystemAudioCaptureBackend backend_;
  const ScreenRecorderPolicy policy_;
  const std::filesystem::path outputDirectory_;
  NDJSONWriter& stdOutWriter_;
  std::shared_ptr<platform::concurrency::SerialQueue> audioSampleBufferQueue_;
  StreamCoordinator coordinator_;
  AssetWriterSettings assetWriterSettings_;
  MetadataUpdater<metadata::SystemAudioSession> metadataUpdater_;
  SessionWriterList writers_;
  RingBuffer<platform::media::SampleBuffer> buffer_{3};
  std::atomic<std::int64_t> totalFramesProcessed_ = 0;

  std::mutex mutex_;
  std::condition_variable bufferChanged_;
  std::unique_ptr<platform::audio::SystemAudioCapture> capture_;  // guarded by mutex_
  FrameTimeoutWatch frameTimeout_;                                // last
};

// Registers the "systemAudio" channel kind with RecorderKinds::shared().
void registerSystemAudioRecorderKind();

}  // namespace strovel
