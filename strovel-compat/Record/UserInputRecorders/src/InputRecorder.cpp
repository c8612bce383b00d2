#include <strovel/compat/InputRecorder.h>

#include <strovel/compat/IncompleteCleanup.h>
#include <strovel/compat/OlderJSONArrayFile.h>

namespace strovel::compat {

InputRecorderSession::Policy InputRecorder::sessionPolicy(std::function<void(double)> sleep) {
  InputRecorderSession::Policy policy;
  policy.openFile = openOlderJSONArrayFile;
  policy.retry = [sleep = std::move(sleep)](const InputRecorderSession::LookupAttempt& attempt) {
    return retryOnError(
        kMaxAttempts, kRetryDelay, [&](int n, int) { return attempt(n); }, sleep);
  };
  return policy;
}

InputRecorder::InputRecorder(std::string id, configuration::Input configuration,
                             std::shared_ptr<CursorTimeline> cursorTimeline,
                             std::filesystem::path outputDirectory,
                             const platform::log::Logger& logger, EventTapFactory tapFactory)
    : recorder_(std::move(id), std::move(configuration), std::move(cursorTimeline),
                std::move(outputDirectory), logger, std::move(tapFactory), sessionPolicy()) {}

Metadata::RecorderOutput InputRecorder::cleanup() {
  auto result = recorder_.cleanupKeepingClosedFiles();
  return cleanupResult(std::move(result.output), result.failure);
}

void InputRecorder::prepare(std::shared_ptr<Session> session) {
  // The older build reports nothing while recording: each session's record comes from
  // cleanup().
  recorder_.prepare(std::move(session), [](const Metadata::RecorderOutput&) {});
}

}  // namespace strovel::compat
