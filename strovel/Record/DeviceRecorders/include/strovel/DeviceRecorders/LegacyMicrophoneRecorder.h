// LegacyMicrophoneRecorder: records one "legacyMicrophone" channel into one plain M4A file per
// session through a capture engine, and at clean-up stretches a file whose length is off from
// its session's into a copy of the session's length.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <platform/log/Logger.h>
#include <strovel/Conductor/Recorder.h>
#include <strovel/Configuration/Microphone.h>
#include <strovel/DeviceRecorders/CaptureHelper.h>
#include <strovel/Output/Metadata.h>
#include <strovel/Session/SessionWriter.h>
#include <strovel/TarnwellRecorders/MicrophoneCaptureBackend.h>
#include <strovel/Utilities/MetadataUpdater.h>

namespace strovel {

// Creates the stretched copy of session `index` of recorder `id` in `folder`, empty, under the
// first free name of "<id>-stretched.m4a", "<id>-stretched-<k>.m4a" (k from `index` up), made
// exclusively so that no file is replaced. Throws platform::media::PlatformError when none can be
// made. Both builds' microphone recorders name their copies so.
std::filesystem::path reserveStretchedFile(const std::filesystem::path& folder,
                                           const std::string& id, std::size_t index);

// A session's own file is never moved, replaced or removed. Its stretched copy takes the first
// free name of "<id>-stretched.m4a", "<id>-stretched-<k>.m4a" (k the session's index, then
// higher), made exclusively, so no file of the recording is ever replaced.
//
// Threads: the Recorder operations from the conductor's tasks; the session handler runs on the
// engine's queues. The clean-up stretches on the caller's thread, one session after the other.
class LegacyMicrophoneRecorder : public Recorder,
                                 public std::enable_shared_from_this<LegacyMicrophoneRecorder> {
 public:
  // A copy is made when the file's length differs from its session's by more than this.
  static constexpr double kStretchThresholdSeconds = 0.05;

  // Throws StrovelError (missingPermission microphoneAccess; internalError when no output
  // settings can be proposed), DeviceError::cantFindDevice, the input's error, or the engine's.
  static std::shared_ptr<LegacyMicrophoneRecorder> make(std::string id,
                                                        configuration::Microphone configuration,
                                                        std::filesystem::path outputDirectory,
                                                        const platform::log::Logger& logger,
                                                        MicrophoneCaptureBackend backend = {});

  const std::string& id() const override { return id_; }
  std::string_view typeName() const override { return "LegacyMicrophoneRecorder"; }
  void setup() override;
  void prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) override;
  void sessionEndedInvokeMetadataUpdate() override;
  // Throws the engine's error, the internalError "Session duration is missing." or the error of
  // a session file that cannot be measured; a failed stretch is only logged.
  Metadata::RecorderOutput cleanup() override;

  // What cleanup() makes of the engine's outputs, in their order: each file measured and, when
  // off by more than the threshold, stretched; one record per output. Throws as cleanup().
  std::vector<metadata::MicrophoneSession> checkSessionFiles(
      const std::vector<SessionWriter::Output>& outputs);

  // The settings the sessions are written with.
  const AssetWriterSettings& assetWriterSettings() const { return assetWriterSettings_; }

  // Writes to `outputURL` (which must exist) a copy of `inputURL` lasting `target`, pitch
  // kept; shortens as well as lengthens. Throws what the stretch throws.
  static void stretch(const std::filesystem::path& inputURL,
                      const platform::media::MediaTime& target,
                      const std::filesystem::path& outputURL, const platform::log::Logger& logger);

 private:
  LegacyMicrophoneRecorder(std::string id, configuration::Microphone configuration,
                           const platform::log::Logger& logger);
  metadata::MicrophoneSession sessionRecord(const SessionWriter::Output& output) const;
  Metadata::RecorderOutput recorderOutput(std::vector<metadata::MicrophoneSession> sessions) const;

  const std::string id_;
  const configuration::Microphone configuration_;
  platform::log::Logger logger_;
  const std::string loggerSource_;
  MetadataUpdater<metadata::MicrophoneSession> metadataUpdater_;
  AssetWriterSettings assetWriterSettings_;
  std::shared_ptr<CaptureHelper> helper_;  // until the clean-up
};

// Registers the "legacyMicrophone" channel kind with RecorderKinds::shared().
void registerLegacyMicrophoneRecorderKind();

}  // namespace strovel
