/*
 * Builds the older system-audio recorder around strovel's own, with one RecorderAbort shared by
 * the inner recorder's policy and the wrapper.
 */
#include <strovel/compat/SystemAudioRecorder.h>

#include <strovel/Utilities/Logging/WithMetadata.h>
#include <strovel/compat/OlderScreenRecorderPolicy.h>

namespace strovel::compat {

std::shared_ptr<SystemAudioRecorder> SystemAudioRecorder::make(
    std::string id, configuration::SystemAudio configuration, std::filesystem::path outputDirectory,
    NDJSONWriter& stdOutWriter, const platform::log::Logger& logger,
    SystemAudioCaptureBackend backend) {
  // Must come before the move of `id` below, as must `source`: both need its text.
  platform::log::Logger recorderLogger = withMetadata(logger, {{"id", id}});
  std::string source = "SystemAudioRecorder: " + id;
  auto abort = std::make_shared<RecorderAbort>(recorderLogger, source);
  auto recorder = strovel::SystemAudioRecorder::make(
      std::move(id), std::move(configuration), std::move(outputDirectory), stdOutWriter, logger,
      std::move(backend), olderScreenRecorderPolicy(abort));
  // `abort` can be moved here because the policy already holds its own reference.
  return std::shared_ptr<SystemAudioRecorder>(new SystemAudioRecorder(
      std::move(abort), std::move(recorder), std::move(recorderLogger), std::move(source)));
}

}  // namespace strovel::compat
