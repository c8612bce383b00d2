// SystemAudioRecorder: the older build's recorder of a systemAudio channel: strovel's system-audio
// recorder with the older policy, driven through the older build's three steps.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <platform/log/Logger.h>
#include <strovel/ScreenCaptureKitRecorders/SystemAudioRecorder.h>
#include <strovel/Utilities/NDJSONWriter.h>
#include <strovel/compat/Recorder.h>
#include <strovel/compat/RecorderAbort.h>

namespace strovel::compat {

// One plain file per session, nothing reported while recording; cleanup() refuses after a
// writer failed ("Received cleanup after fatal error, unable to do so."), then completes every
// writer, and makes each session's record from its file read back: a file that cannot be read
// costs its own record only (IncompleteCleanup carries the others).
//
// Threads: as strovel::SystemAudioRecorder.
class SystemAudioRecorder final : public Recorder {
 public:
  // Throws what strovel::SystemAudioRecorder::make throws.
  static std::shared_ptr<SystemAudioRecorder> make(std::string id,
                                                   configuration::SystemAudio configuration,
                                                   std::filesystem::path outputDirectory,
                                                   NDJSONWriter& stdOutWriter,
                                                   const platform::log::Logger& logger,
                                                   SystemAudioCaptureBackend backend = {});

  const std::string& id() const override { return recorder_->id(); }
  void setup() override { recorder_->setup(); }
  void prepare(std::shared_ptr<Session> session) override;
  Metadata::RecorderOutput cleanup() override;

  // The recorder underneath, for tests.
  strovel::SystemAudioRecorder& recorder() { return *recorder_; }

 private:
  SystemAudioRecorder(std::shared_ptr<RecorderAbort> abort,
                      std::shared_ptr<strovel::SystemAudioRecorder> recorder,
                      platform::log::Logger logger, std::string loggerSource);

  std::shared_ptr<RecorderAbort> abort_;
  std::shared_ptr<strovel::SystemAudioRecorder> recorder_;
  platform::log::Logger logger_;
  std::string loggerSource_;
};

}  // namespace strovel::compat
