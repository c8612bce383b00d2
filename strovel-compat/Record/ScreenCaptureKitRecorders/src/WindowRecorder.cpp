#include <strovel/compat/WindowRecorder.h>

#include <strovel/Utilities/Logging/WithMetadata.h>
#include <strovel/compat/IncompleteCleanup.h>
#include <strovel/compat/OlderScreenRecorderPolicy.h>
#include <strovel/compat/SessionRecords.h>

namespace strovel::compat {

std::shared_ptr<WindowRecorder> WindowRecorder::make(std::string id,
                                                     configuration::Window configuration,
                                                     std::filesystem::path outputDirectory,
                                                     const platform::log::Logger& logger,
                                                     WindowCaptureBackend backend) {
  platform::log::Logger recorderLogger = withMetadata(logger, {{"id", id}});
  std::string source = "WindowRecorder: " + id;
  auto abort = std::make_shared<RecorderAbort>(recorderLogger, source);
  auto recorder = strovel::WindowRecorder::make(
      std::move(id), std::move(configuration), std::move(outputDirectory), logger,
      std::move(backend), olderScreenRecorderPolicy(abort));
  return std::shared_ptr<WindowRecorder>(new WindowRecorder(
      std::move(abort), std::move(recorder), std::move(recorderLogger), std::move(source)));
}

WindowRecorder::WindowRecorder(std::shared_ptr<RecorderAbort> abort,
                               std::shared_ptr<strovel::WindowRecorder> recorder,
                               platform::log::Logger logger, std::string loggerSource)
    : abort_(std::move(abort)),
      recorder_(std::move(recorder)),
      logger_(std::move(logger)),
      loggerSource_(std::move(loggerSource)) {}

void WindowRecorder::prepare(std::shared_ptr<Session> session) {
  recorder_->prepare(std::move(session), [](const Metadata::RecorderOutput&) {});
}

Metadata::RecorderOutput WindowRecorder::cleanup() {
  abort_->checkCleanup();
  std::vector<metadata::WindowSession> sessions;
  std::exception_ptr failure;
  for (const auto& output : recorder_->completeForCleanup()) {
    SessionFiles read = readSessionFiles({output}, logger_, loggerSource_);
    if (read.failure && !failure) failure = read.failure;
    if (read.files.empty()) continue;
    auto record = recorder_->sessionRecord(output);
    record.timing = read.files.front().timing;
    sessions.push_back(std::move(record));
  }
  return cleanupResult(recorder_->recorderOutput(std::move(sessions)), failure);
}

}  // namespace strovel::compat
