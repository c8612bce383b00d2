// ExternalDeviceRecorder: records one "externalDevice" channel, an attached phone or tablet:
// waits for the device, records its screen and its sound through two capture engines, plays
// the sound live, and reports both lists of sessions.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/log/Logger.h>
#include <strovel/Conductor/Recorder.h>
#include <strovel/Configuration/ExternalDevice.h>
#include <strovel/DeviceRecorders/AudioRenderer.h>
#include <strovel/DeviceRecorders/CaptureHelper.h>
#include <strovel/DeviceRecorders/ExternalDeviceCaptureBackend.h>
#include <strovel/Output/Metadata.h>
#include <strovel/Session/SessionWriter.h>

namespace strovel {

// A failed set-up stops what it had started (the video engine, the renderer) before it throws;
// clean-up cleans both engines and then throws the first failure.
//
// Threads: the Recorder operations from the conductor's tasks; the engines' session callbacks
// from their own queues.
class ExternalDeviceRecorder : public Recorder,
                               public std::enable_shared_from_this<ExternalDeviceRecorder> {
 public:
  // Checks, seven times at most, for the device between the waits of a second each.
  static constexpr int kMaxAttempts = 6;

  // The older build's recorder: the devices are switched on by the driver, every try opens the
  // device by its unique ID only (3.0 s watchdog), `retry` runs the tries (it calls the try
  // with the attempt number until one returns), and one engine with the recorder's own id
  // records the video alone, in the older engine's form.
  struct OlderVariant {
    CaptureHelper::OlderVariant engine;
    std::function<platform::capture::CaptureDevice(
        const std::function<platform::capture::CaptureDevice(int attempt)>& tryOnce)>
        retry;
  };

  // Throws StrovelError missingPermission cameraAccess.
  static std::shared_ptr<ExternalDeviceRecorder> make(
      std::string id, configuration::ExternalDevice configuration,
      std::filesystem::path outputDirectory, const platform::log::Logger& logger,
      ExternalDeviceCaptureBackend backend = {}, double checkIntervalSeconds = 1.0,
      std::optional<OlderVariant> older = std::nullopt);

  const std::string& id() const override { return id_; }
  std::string_view typeName() const override { return "ExternalDeviceRecorder"; }
  // Waits for the device: seven checks, a second apart (about 6 s). Throws EnableDALError, the
  // cancellation, StrovelError internalError "DeviceError.cantFindDevice(\"<id>\")" when the
  // device is not listed by the last check (or cannot be opened), StrovelError internalError
  // for missing output settings, or an engine's error.
  void setup() override;
  void prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) override;
  void sessionEndedInvokeMetadataUpdate() override;
  Metadata::RecorderOutput cleanup() override;

  // The video engine, once set-up has made it.
  const std::shared_ptr<CaptureHelper>& helper() const { return videoHelper_; }

 private:
  // The two lists of session records; reports both once each has a record.
  class MetadataUpdater {
   public:
    using Handler = std::function<void(const std::vector<metadata::ExternalDeviceVideoSession>&,
                                       const std::vector<metadata::ExternalDeviceAudioSession>&)>;
    void setHandler(Handler handler);
    void updateVideoSession(metadata::ExternalDeviceVideoSession record, int index);
    void updateAudioSession(metadata::ExternalDeviceAudioSession record, int index);

   private:
    // REQUIRES: mutex_ held.
    void report();
    std::mutex mutex_;
    Handler handler_;                                                           // guarded by mutex_
    std::optional<std::map<int, metadata::ExternalDeviceVideoSession>> video_;  // guarded
    std::optional<std::map<int, metadata::ExternalDeviceAudioSession>> audio_;  // guarded
  };

  ExternalDeviceRecorder(std::string id, configuration::ExternalDevice configuration,
                         std::filesystem::path outputDirectory, const platform::log::Logger& logger,
                         ExternalDeviceCaptureBackend backend, double checkIntervalSeconds,
                         std::optional<OlderVariant> older);
  std::optional<platform::capture::CaptureDevice> lookUp(const std::string& deviceId);
  void setupOlder();
  std::optional<platform::capture::CaptureDevice> checkAvailability(int attempt);
  platform::capture::CaptureDevice waitForDevice();
  // Stops what a failed set-up had started; never throws.
  void stopStarted(const std::shared_ptr<CaptureHelper>& audio) noexcept;
  metadata::ExternalDeviceVideoSession videoRecord(const SessionWriter::Output& output,
                                                   const CaptureHelper::Dimensions& size) const;
  metadata::ExternalDeviceAudioSession audioRecord(const SessionWriter::Output& output) const;
  Metadata::RecorderOutput recorderOutput(
      std::vector<metadata::ExternalDeviceVideoSession> video,
      std::vector<metadata::ExternalDeviceAudioSession> audio) const;

  const std::string id_;
  const configuration::ExternalDevice configuration_;
  const std::filesystem::path outputDirectory_;
  platform::log::Logger logger_;
  const std::string loggerSource_;
  const ExternalDeviceCaptureBackend backend_;
  const double checkIntervalSeconds_;
  const std::optional<OlderVariant> older_;
  MetadataUpdater metadataUpdater_;
  // Written by setup() only, read afterwards.
  std::shared_ptr<CaptureHelper> videoHelper_;
  std::shared_ptr<CaptureHelper> audioHelper_;
  std::shared_ptr<AudioRenderer> audioRenderer_;
};

}  // namespace strovel
