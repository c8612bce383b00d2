// WindowRecorder: records one window channel: a capture stream of the window's own content at a
// size fixed when the recorder is made, every complete frame along the frame path into the
// session writers, and per session a change file of the window's geometry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/capture/CaptureStream.h>
#include <platform/capture/Displays.h>
#include <platform/capture/ShareableContent.h>
#include <platform/concurrency/SerialQueue.h>
#include <platform/log/Logger.h>
#include <strovel/Conductor/Recorder.h>
#include <strovel/Configuration/Window.h>
#include <strovel/Output/Metadata.h>
#include <strovel/ScreenCaptureKitRecorders/FramePath.h>
#include <strovel/ScreenCaptureKitRecorders/RecorderStream.h>
#include <strovel/ScreenCaptureKitRecorders/ScreenRecorderPolicy.h>
#include <strovel/ScreenCaptureKitRecorders/ShareableContent.h>
#include <strovel/ScreenCaptureKitRecorders/StreamCoordinator.h>
#include <strovel/ScreenCaptureKitRecorders/WindowRecorderOutput.h>
#include <strovel/Session/SessionWriter.h>
#include <strovel/Utilities/MetadataUpdater.h>
#include <strovel/Utilities/RecorderAbortMode.h>

namespace strovel {

// What the recorder takes from the platform; tests replace parts of it.
struct WindowCaptureBackend {
  using StreamMaker = std::function<std::unique_ptr<platform::capture::CaptureStream>(
      platform::capture::StreamConfiguration, std::shared_ptr<platform::concurrency::SerialQueue>)>;

  std::function<bool()> accessGranted;
  // The on-screen windows, front to back.
  std::function<std::vector<platform::capture::WindowInfo>()> onScreenWindows;
  std::shared_ptr<platform::capture::DisplaySource> displays;
  // Throws ShareableContentTimeoutError when the content cannot be read in time.
  std::function<ShareableContent::Result()> shareableContent;
  StreamMaker makeStream;
  // Looks the window up for the change files.
  std::shared_ptr<platform::capture::WindowLookup> windowLookup;
  double firstFrameTimeoutSeconds = 3.0;

  // The X server of $DISPLAY.
  static WindowCaptureBackend system();
};

// Threads: the Recorder operations from the conductor's tasks; frames arrive on the
// "WindowRecorder.VideoSampleBufferQueue" queue and go to the writers from the frame
// repeater's queue, one at a time.
class WindowRecorder : public Recorder, public std::enable_shared_from_this<WindowRecorder> {
 public:
  // Checks access, finds the window and the display that holds its origin, and fixes the
  // output. Throws StrovelError (missingPermission, or the output's errors),
  // WindowRecorderError, or the display list's CaptureError.
  static std::shared_ptr<WindowRecorder> make(std::string id, configuration::Window configuration,
                                              std::filesystem::path outputDirectory,
                                              const platform::log::Logger& logger,
                                              WindowCaptureBackend backend = {},
                                              ScreenRecorderPolicy policy = {});
  ~WindowRecorder() override;

  const std::string& id() const override { return id_; }
  std::string_view typeName() const override { return "WindowRecorder"; }
  void setup() override;
  void prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) override;
  void sessionEndedInvokeMetadataUpdate() override;
  Metadata::RecorderOutput cleanup() override;

  const WindowRecorderOutput& output() const { return output_; }
  std::int64_t totalFramesProcessed() const { return framePath_.totalFramesProcessed(); }
  bool isClockTrusted() const { return framePath_.isClockTrusted(); }
  std::optional<RecorderAbortMode> recordingAborted() const;

  // cleanup() in two steps: completes every writer and stops the stream (unless it stopped by
  // itself), answering the writers' outputs in session order (throws as cleanup() does); then a
  // session's record from its output.
  std::vector<SessionWriter::Output> completeForCleanup();
  metadata::WindowSession sessionRecord(const SessionWriter::Output& output) const;
  Metadata::RecorderOutput recorderOutput(std::vector<metadata::WindowSession> sessions) const;

  // For the frame path: a frame as the stream's coordinator hands it on, the stream's own stop
  // and a session writer's failure.
  void onCapturedFrame(const CapturedFrame& frame);
  void onStopError(std::exception_ptr error);
  void onWriterFailure(std::exception_ptr error);

 private:
  WindowRecorder(std::string id, configuration::Window configuration,
                 std::filesystem::path outputDirectory, const platform::log::Logger& logger,
                 WindowCaptureBackend backend, ScreenRecorderPolicy policy);
  ShareableContent::Result getSharableContent();
  void reportSession(int index, const SessionWriter::Output& output);

  const std::string id_;
  const configuration::Window configuration_;
  platform::log::Logger logger_;
  const std::string loggerSource_;
  WindowCaptureBackend backend_;
  const ScreenRecorderPolicy policy_;
  const std::filesystem::path outputDirectory_;
  std::shared_ptr<platform::concurrency::SerialQueue> videoSampleBufferQueue_;
  StreamCoordinator coordinator_;
  WindowRecorderOutput output_;
  MetadataUpdater<metadata::WindowSession> metadataUpdater_;
  FramePath framePath_;

  RecorderStream stream_;
};

// Registers the "window" channel kind with RecorderKinds::shared().
void registerWindowRecorderKind();

}  // namespace strovel
