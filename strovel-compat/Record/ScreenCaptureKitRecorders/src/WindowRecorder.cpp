/*
 * Builds the older window recorder around strovel's own; the policy inside and the wrapper outside
 * share one RecorderAbort, so aborts from either side meet in one place.
 */
#include <strovel/compat/WindowRecorder.h>

#include <strovel/Utilities/Logging/WithMetadata.h>
#include <strovel/compat/OlderScreenRecorderPolicy.h>

namespace strovel::compat {

std::shared_ptr<WindowRecorder> WindowRecorder::make(std::string id,
                                                     configuration::Window configuration,
                                                     std::filesystem::path outputDirectory,
                                                     const platform::log::Logger& logger,
                                                     WindowCaptureBackend backend) {
  // `id` is still whole here; after the make call below it is moved from, so the logger and
  // `source` are prepared first.
  platform::log::Logger recorderLogger = withMetadata(logger, {{"id", id}});
  std::string source = "WindowRecorder: " + id;
  auto abort = std::make_shared<RecorderAbort>(recorderLogger, source);
  auto recorder = strovel::WindowRecorder::make(
      std::move(id), std::move(configuration), std::move(outputDirectory), logger,
      std::move(backend), olderScreenRecorderPolicy(abort));
  // The wrapper takes over the inner recorder and the remaining local values.
  return std::shared_ptr<WindowRecorder>(new WindowRecorder(
      std::move(abort), std::move(recorder), std::move(recorderLogger), std::move(source)));
}

}  // namespace strovel::compat
