// LegacyDisplayRecorder: records one "legacyDisplay" channel, a display or a rectangle of it,
// through a screen capture input and a capture engine, with the display recorder's geometry.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <platform/capture/ScreenCaptureInput.h>
#include <platform/log/Logger.h>
#include <strovel/Conductor/Recorder.h>
#include <strovel/Configuration/LegacyDisplay.h>
#include <strovel/DeviceRecorders/CaptureHelper.h>
#include <strovel/Output/Metadata.h>
#include <strovel/ScreenCaptureKitRecorders/DisplayRecorder.h>
#include <strovel/ScreenCaptureKitRecorders/DisplayRecorderOutput.h>
#include <strovel/Session/SessionWriter.h>
#include <strovel/Utilities/MetadataUpdater.h>

namespace strovel {

// The crop rectangle reaches the screen input clipped to the display, as the output's "bounds"
// say: what the recording shows is what the metadata says it shows.
//
// Threads: the Recorder operations from the conductor's tasks.
class LegacyDisplayRecorder : public Recorder,
                              public std::enable_shared_from_this<LegacyDisplayRecorder> {
 public:
  // Uses the backend's access check, display list and stream maker (the X server of $DISPLAY
  // for those left empty). Throws StrovelError (missingPermission screenRecordingAccess, or the
  // output's errors), LegacyDisplayError, the display list's CaptureError, or the engine's.
  static std::shared_ptr<LegacyDisplayRecorder> make(
      std::string id, configuration::LegacyDisplay configuration,
      std::filesystem::path outputDirectory, const platform::log::Logger& logger,
      DisplayCaptureBackend backend = {},
      std::optional<CaptureHelper::OlderVariant> older = std::nullopt);

  const std::string& id() const override { return id_; }
  std::string_view typeName() const override { return "LegacyDisplayRecorder"; }
  void setup() override;
  void prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) override;
  void sessionEndedInvokeMetadataUpdate() override;
  Metadata::RecorderOutput cleanup() override;

  const DisplayRecorderOutput& output() const { return output_; }
  const std::shared_ptr<CaptureHelper>& helper() const { return helper_; }
  const std::shared_ptr<platform::capture::ScreenCaptureInput>& screenInput() const {
    return input_;
  }

 private:
  LegacyDisplayRecorder(std::string id, configuration::LegacyDisplay configuration,
                        const platform::log::Logger& logger);
  metadata::LegacyDisplaySession sessionRecord(const SessionWriter::Output& output) const;
  Metadata::RecorderOutput recorderOutput(
      std::vector<metadata::LegacyDisplaySession> sessions) const;

  const std::string id_;
  const configuration::LegacyDisplay configuration_;
  platform::log::Logger logger_;
  const std::string loggerSource_;
  DisplayRecorderOutput output_;
  std::shared_ptr<platform::capture::ScreenCaptureInput> input_;
  MetadataUpdater<metadata::LegacyDisplaySession> metadataUpdater_;
  std::shared_ptr<CaptureHelper> helper_;
};

}  // namespace strovel
