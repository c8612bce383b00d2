// WebcamRecorder: records one "webcam" channel: picks the camera's format within a maximum
// width, derives the movie's codec settings and writes every session through a capture engine.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <platform/capture/CameraDevice.h>
#include <platform/concurrency/Observation.h>
#include <platform/concurrency/RunLoop.h>
#include <platform/log/Logger.h>
#include <strovel/Conductor/Recorder.h>
#include <strovel/Configuration/Webcam.h>
#include <strovel/DeviceRecorders/CameraCaptureBackend.h>
#include <strovel/DeviceRecorders/CaptureHelper.h>
#include <strovel/Output/Metadata.h>
#include <strovel/Session/SessionWriter.h>
#include <strovel/Utilities/MetadataUpdater.h>

namespace strovel {

// The camera is locked for configuration while the engine sets up, and unlocked after it,
// whether the set-up succeeded or not.
//
// Threads: the Recorder operations from the conductor's tasks; the active-format handler on
// whatever thread changed the format.
class WebcamRecorder : public Recorder, public std::enable_shared_from_this<WebcamRecorder> {
 public:
  // Throws StrovelError (missingPermission cameraAccess; internalError "Webcam doesn't provide
  // any formats." or the output settings' errors; invalidConfiguration "No format available for
  // webcam that respects the given maximum width."), DeviceError::cantFindDevice, the camera's
  // CameraLockError, the input's error, or the engine's.
  static std::shared_ptr<WebcamRecorder> make(
      std::string id, configuration::Webcam configuration, std::filesystem::path outputDirectory,
      const platform::log::Logger& logger, CameraCaptureBackend backend = {},
      std::optional<CaptureHelper::OlderVariant> older = std::nullopt);
  ~WebcamRecorder() override;

  const std::string& id() const override { return id_; }
  std::string_view typeName() const override { return "WebcamRecorder"; }
  void setup() override;
  void prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) override;
  void sessionEndedInvokeMetadataUpdate() override;
  Metadata::RecorderOutput cleanup() override;

  // The settings the sessions are written with.
  AssetWriterSettings assetWriterSettings() const { return helper_->assetWriterSettings(); }
  const std::shared_ptr<platform::capture::CameraDevice>& videoDevice() const {
    return videoDevice_;
  }
  const std::shared_ptr<CaptureHelper>& helper() const { return helper_; }
  double deviceFrameRate() const { return deviceFrameRate_; }
  // The active format's size at construction, in pixels.
  Size videoSize() const {
    return Size{double(videoDimensions_.first), double(videoDimensions_.second)};
  }

 private:
  WebcamRecorder(std::string id, configuration::Webcam configuration,
                 const platform::log::Logger& logger);
  void selectFormat(std::int64_t maximumWidth);
  platform::media::WriterOutputSettings outputSettings();
  void activeFormatChanged();
  metadata::WebcamSession sessionRecord(const SessionWriter::Output& output) const;
  Metadata::RecorderOutput recorderOutput(std::vector<metadata::WebcamSession> sessions) const;

  const std::string id_;
  const configuration::Webcam configuration_;
  // The older build's recorder: the camera by its unique ID only, `averageBitRate` for the
  // codec, no observation of the format, no GPU timer, the older engine.
  bool older_ = false;
  platform::log::Logger logger_;
  const std::string loggerSource_;
  std::shared_ptr<platform::capture::CameraDevice> videoDevice_;
  std::string deviceId_;  // the device's unique ID
  std::pair<std::int32_t, std::int32_t> videoDimensions_;
  double deviceFrameRate_ = 0;
  platform::concurrency::Observation videoDeviceActiveFormatObservation_;
  platform::concurrency::RunLoop::Timer gpuStatsTimer_;
  MetadataUpdater<metadata::WebcamSession> metadataUpdater_;
  std::shared_ptr<CaptureHelper> helper_;
};

}  // namespace strovel
