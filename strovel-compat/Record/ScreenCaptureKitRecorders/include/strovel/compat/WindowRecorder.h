// WindowRecorder: the older build's recorder of a window channel: strovel's window recorder, with a
// changes file per session with the older policy, driven through the older build's three steps.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <platform/log/Logger.h>
#include <strovel/ScreenCaptureKitRecorders/WindowRecorder.h>
#include <strovel/Utilities/NDJSONWriter.h>
#include <strovel/compat/Recorder.h>
#include <strovel/compat/RecorderAbort.h>

namespace strovel::compat {

// One plain file per session, nothing reported while recording; cleanup() refuses after a
// writer failed ("Received cleanup after fatal error, unable to do so."), then completes every
// writer, and makes each session's record from its file read back: a file that cannot be read
// costs its own record only (IncompleteCleanup carries the others).
//
// Threads: as strovel::WindowRecorder.
class WindowRecorder final : public Recorder {
 public:
  // Throws what strovel::WindowRecorder::make throws.
  static std::shared_ptr<WindowRecorder> make(std::string id, configuration::Window configuration,
                                              std::filesystem::path outputDirectory,
                                              const platform::log::Logger& logger,
                                              WindowCaptureBackend backend = {});

  const std::string& id() const override { return recorder_->id(); }
  void setup() override { recorder_->setup(); }
  void prepare(std::shared_ptr<Session> session) override;
  Metadata::RecorderOutput cleanup() override;

  // The recorder underneath, for tests.
  strovel::WindowRecorder& recorder() { return *recorder_; }

 private:
  WindowRecorder(std::shared_ptr<RecorderAbort> abort,
                 std::shared_ptr<strovel::WindowRecorder> recorder, platform::log::Logger logger,
                 std::string loggerSource);

  std::shared_ptr<RecorderAbort> abort_;
  std::shared_ptr<strovel::WindowRecorder> recorder_;
  platform::log::Logger logger_;
  std::string loggerSource_;
};

}  // namespace strovel::compat
