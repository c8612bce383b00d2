// InputRecorder: the older build's input recorder: strovel's input recorder, its three files
// per session written by the older JSON array writer, its cursor lookups retried by the older
// retryOnError, and each session's record handed on at clean-up alone.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <platform/log/Logger.h>
#include <strovel/Configuration/Input.h>
#include <strovel/CursorRecorder/CursorTimeline.h>
#include <strovel/InputRecorder/InputRecorder.h>
#include <strovel/InputRecorder/InputRecorderSession.h>
#include <strovel/Utilities/EventTap.h>
#include <strovel/compat/Recorder.h>
#include <strovel/compat/RetryOnError.h>

namespace strovel::compat {

// Threads: as strovel::InputRecorder. cleanup() ends the event monitor before it closes the
// sessions' files, so no record lands after a file's closing "\n]". A session whose files
// were all closed is listed also when some of its events could not be written (a full disk):
// cleanup() then throws IncompleteCleanup.
class InputRecorder final : public Recorder {
 public:
  static constexpr int kMaxAttempts = 3;
  static constexpr double kRetryDelay = 1.0 / 60;

  // The older build's session policy: compat::StreamingJSONWriter files and
  // retryOnError(kMaxAttempts, kRetryDelay); `sleep` waits between attempts (for tests).
  static InputRecorderSession::Policy sessionPolicy(std::function<void(double)> sleep = taskSleep);

  // Throws what strovel::InputRecorder's constructor throws.
  InputRecorder(std::string id, configuration::Input configuration,
                std::shared_ptr<CursorTimeline> cursorTimeline,
                std::filesystem::path outputDirectory, const platform::log::Logger& logger,
                EventTapFactory tapFactory = {});

  const std::string& id() const override { return recorder_.id(); }
  void setup() override { recorder_.setup(); }
  void prepare(std::shared_ptr<Session> session) override;
  Metadata::RecorderOutput cleanup() override;

 private:
  strovel::InputRecorder recorder_;
};

}  // namespace strovel::compat
