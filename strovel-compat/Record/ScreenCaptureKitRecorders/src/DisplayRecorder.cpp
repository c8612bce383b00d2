#include <strovel/compat/DisplayRecorder.h>

#include <strovel/Utilities/Logging/WithMetadata.h>
#include <strovel/compat/IncompleteCleanup.h>
#include <strovel/compat/OlderScreenRecorderPolicy.h>
#include <strovel/compat/SessionRecords.h>

namespace strovel::compat {

std::shared_ptr<DisplayRecorder> DisplayRecorder::make(std::string id,
                                                       configuration::Display configuration,
                                                       std::filesystem::path outputDirectory,
                                                       NDJSONWriter& stdOutWriter,
                                                       const platform::log::Logger& logger,
                                                       DisplayCaptureBackend backend) {
  platform::log::Logger recorderLogger = withMetadata(logger, {{"id", id}});
  std::string source = "DisplayRecorder: " + id;
  auto abort = std::make_shared<RecorderAbort>(recorderLogger, source);
  auto recorder = strovel::DisplayRecorder::make(
      std::move(id), std::move(configuration), std::move(outputDirectory), stdOutWriter, logger,
      std::move(backend), olderScreenRecorderPolicy(abort));
  return std::shared_ptr<DisplayRecorder>(new DisplayRecorder(
      std::move(abort), std::move(recorder), std::move(recorderLogger), std::move(source)));
}

DisplayRecorder::DisplayRecorder(std::shared_ptr<RecorderAbort> abort,
                                 std::shared_ptr<strovel::DisplayRecorder> recorder,
                                 platform::log::Logger logger, std::string loggerSource)
    : abort_(std::move(abort)),
      recorder_(std::move(recorder)),
      logger_(std::move(logger)),
      loggerSource_(std::move(loggerSource)) {}

void DisplayRecorder::prepare(std::shared_ptr<Session> session) {
  recorder_->prepare(std::move(session), [](const Metadata::RecorderOutput&) {});
}

Metadata::RecorderOutput DisplayRecorder::cleanup() {
  abort_->checkCleanup();
  std::vector<metadata::DisplaySession> sessions;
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
