// DisplayRecorder: records one display channel: a capture stream of the display (or a part of
// it, with or without some windows), every complete frame along the frame path (a frame
// repeater, a ring buffer of the latest three, the session writer of every session so far).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <platform/capture/CaptureStream.h>
#include <platform/capture/Displays.h>
#include <platform/concurrency/SerialQueue.h>
#include <platform/log/Logger.h>
#include <strovel/Conductor/Recorder.h>
#include <strovel/Configuration/Display.h>
#include <strovel/Output/Metadata.h>
#include <strovel/ScreenCaptureKitRecorders/DisplayRecorderOutput.h>
#include <strovel/ScreenCaptureKitRecorders/FramePath.h>
#include <strovel/ScreenCaptureKitRecorders/FrameTimeoutWatch.h>
#include <strovel/ScreenCaptureKitRecorders/RecorderStream.h>
#include <strovel/ScreenCaptureKitRecorders/ScreenRecorderPolicy.h>
#include <strovel/ScreenCaptureKitRecorders/ShareableContent.h>
#include <strovel/ScreenCaptureKitRecorders/StreamCoordinator.h>
#include <strovel/Session/SessionWriter.h>
#include <strovel/Utilities/MetadataUpdater.h>
#include <strovel/Utilities/NDJSONWriter.h>
#include <strovel/Utilities/RecorderAbortMode.h>

namespace strovel {

// What the recorder takes from the platform; tests replace parts of it.
struct DisplayCaptureBackend {
  using StreamMaker = std::function<std::unique_ptr<platform::capture::CaptureStream>(
      platform::capture::StreamConfiguration, std::shared_ptr<platform::concurrency::SerialQueue>)>;

  std::function<bool()> accessGranted;
  std::shared_ptr<platform::capture::DisplaySource> displays;
  // Throws ShareableContentTimeoutError when the content cannot be read in time.
  std::function<ShareableContent::Result()> shareableContent;
  StreamMaker makeStream;
  double frameTimeoutSeconds = 10.0;
  double firstFrameTimeoutSeconds = 3.0;

  // The X server of $DISPLAY.
  static DisplayCaptureBackend system();
};

// Threads: the Recorder operations from the conductor's tasks; frames arrive on the
// "DisplayRecorder.VideoSampleBufferQueue" queue and go to the writers from the frame
// repeater's queue, one at a time. The frame-timeout watch runs on a thread of its own.
class DisplayRecorder : public Recorder, public std::enable_shared_from_this<DisplayRecorder> {
 public:
  // Checks access and the display, and works out the output. Throws StrovelError
  // (missingPermission, or the output's errors), DisplayRecorderError (notActiveDisplay,
  // notActiveIsMirrorOf) or the display list's CaptureError.
  static std::shared_ptr<DisplayRecorder> make(std::string id, configuration::Display configuration,
                                               std::filesystem::path outputDirectory,
                                               NDJSONWriter& stdOutWriter,
                                               const platform::log::Logger& logger,
                                               DisplayCaptureBackend backend = {},
                                               ScreenRecorderPolicy policy = {});
  ~DisplayRecorder() override;

  const std::string& id() const override { return id_; }
  std::string_view typeName() const override { return "DisplayRecorder"; }
  void setup() override;
  void prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) override;
  void sessionEndedInvokeMetadataUpdate() override;
  Metadata::RecorderOutput cleanup() override;

  const DisplayRecorderOutput& output() const { return output_; }
  std::int64_t totalFramesProcessed() const { return framePath_.totalFramesProcessed(); }
  bool isClockTrusted() const { return framePath_.isClockTrusted(); }
  std::optional<RecorderAbortMode> recordingAborted() const;

  // cleanup() in two steps: completes every writer, stops the stream (unless it stopped by
  // itself) and ends the stall watch, answering the writers' outputs in session order (throws
  // as cleanup() does); then a session's record from its output.
  std::vector<SessionWriter::Output> completeForCleanup();
  metadata::DisplaySession sessionRecord(const SessionWriter::Output& output) const;
  Metadata::RecorderOutput recorderOutput(std::vector<metadata::DisplaySession> sessions) const;

  // For the frame path: a frame as the stream's coordinator hands it on, the stream's own stop
  // and a session writer's failure.
  void onCapturedFrame(const CapturedFrame& frame);
  void onStopError(std::exception_ptr error);
  void onWriterFailure(std::exception_ptr error);

 private:
  using MediaTime = platform::media::MediaTime;

  DisplayRecorder(std::string id, configuration::Display configuration,
                  std::filesystem::path outputDirectory, NDJSONWriter& stdOutWriter,
                  const platform::log::Logger& logger, DisplayCaptureBackend backend,
                  ScreenRecorderPolicy policy);
  void reportSession(int index, const SessionWriter::Output& output);

  const std::string id_;
  const configuration::Display configuration_;
  platform::log::Logger logger_;
  const std::string loggerSource_;
  DisplayCaptureBackend backend_;
  const ScreenRecorderPolicy policy_;
  const std::filesystem::path outputDirectory_;
  NDJSONWriter& stdOutWriter_;
  std::shared_ptr<platform::concurrency::SerialQueue> videoSampleBufferQueue_;
  StreamCoordinator coordinator_;
  DisplayRecorderOutput output_;
  platform::capture::DisplayInfo display_;
  MetadataUpdater<metadata::DisplaySession> metadataUpdater_;
  FramePath framePath_;

  RecorderStream stream_;
  FrameTimeoutWatch frameTimeout_;
};

// Registers the "display" channel kind with RecorderKinds::shared().
void registerDisplayRecorderKind();

}  // namespace strovel
