// TarnwellMicrophoneRecorder: records one "microphone" channel into segmented sessions through
// a capture engine, and announces on standard output when the microphone falls silent or stops
// delivering, with the device's state.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <platform/concurrency/Observation.h>
#include <platform/concurrency/SerialQueue.h>
#include <platform/log/Logger.h>
#include <strovel/Conductor/Recorder.h>
#include <strovel/Configuration/Microphone.h>
#include <strovel/DeviceRecorders/AudioHALDeviceObserver.h>
#include <strovel/DeviceRecorders/AudioSilenceDetector.h>
#include <strovel/DeviceRecorders/CaptureHelper.h>
#include <strovel/Output/Metadata.h>
#include <strovel/Session/SessionWriter.h>
#include <strovel/TarnwellRecorders/MicrophoneCaptureBackend.h>
#include <strovel/Utilities/MetadataUpdater.h>
#include <strovel/Utilities/NDJSONWriter.h>

namespace strovel {

// The silence lines go out in the order the detector reports them, from a queue of their own,
// so neither the capture engine's queue nor the recorder waits for standard output.
//
// Threads: the Recorder operations from the conductor's tasks. The detector's handlers run on
// the engine's sample queue.
class TarnwellMicrophoneRecorder : public Recorder,
                                   public std::enable_shared_from_this<TarnwellMicrophoneRecorder> {
 public:
  // Throws StrovelError (missingPermission microphoneAccess; internalError when no output
  // settings can be proposed), DeviceError::cantFindDevice, the input's error, or the engine's.
  static std::shared_ptr<TarnwellMicrophoneRecorder> make(std::string id,
                                                          configuration::Microphone configuration,
                                                          std::filesystem::path outputDirectory,
                                                          NDJSONWriter& stdOutWriter,
                                                          const platform::log::Logger& logger,
                                                          MicrophoneCaptureBackend backend = {});
  ~TarnwellMicrophoneRecorder() override;

  const std::string& id() const override { return id_; }
  std::string_view typeName() const override { return "TarnwellMicrophoneRecorder"; }
  void setup() override;
  void prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) override;
  void sessionEndedInvokeMetadataUpdate() override;
  Metadata::RecorderOutput cleanup() override;

  // The settings the sessions are written with.
  const AssetWriterSettings& assetWriterSettings() const { return assetWriterSettings_; }

 private:
  TarnwellMicrophoneRecorder(std::string id, configuration::Microphone configuration,
                             NDJSONWriter& stdOutWriter, const platform::log::Logger& logger);
  void silenceStarted(const AudioSilenceDetector::StartedEvent& event);
  void silenceResumed(const AudioSilenceDetector::ResumedEvent& event);
  // Queues one standard-output line behind the ones before it.
  template <class Line>
  void writeLine(const Line& line);
  metadata::MicrophoneSession sessionRecord(const SessionWriter::Output& output) const;
  Metadata::RecorderOutput recorderOutput(std::vector<metadata::MicrophoneSession> sessions) const;

  const std::string id_;
  const configuration::Microphone configuration_;
  platform::log::Logger logger_;
  const std::string loggerSource_;
  NDJSONWriter& stdOutWriter_;
  // The standard-output lines, in the order they were made.
  const std::shared_ptr<platform::concurrency::SerialQueue> stdOutQueue_;
  MetadataUpdater<metadata::MicrophoneSession> metadataUpdater_;
  platform::concurrency::Observation microphoneDeviceActiveFormatObservation_;
  std::shared_ptr<AudioSilenceDetector> silenceDetector_;
  std::shared_ptr<AudioHALDeviceObserver> halObserver_;
  AssetWriterSettings assetWriterSettings_;
  std::shared_ptr<CaptureHelper> helper_;  // until the clean-up
};

// Registers the "microphone" channel kind with RecorderKinds::shared().
void registerMicrophoneRecorderKind();

}  // namespace strovel
