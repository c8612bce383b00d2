/*
 * Builds the older display recorder around strovel's own: one RecorderAbort is shared by the
 * policy given to the inner recorder and by the wrapper returned, so both report through the same
 * object.
 */
#include <strovel/compat/DisplayRecorder.h>

#include <strovel/Utilities/Logging/WithMetadata.h>
#include <strovel/compat/OlderScreenRecorderPolicy.h>

namespace strovel::compat {

std::shared_ptr<DisplayRecorder> DisplayRecorder::make(std::string id,
                                                       configuration::Display configuration,
                                                       std::filesystem::path outputDirectory,
                                                       NDJSONWriter& stdOutWriter,
                                                       const platform::log::Logger& logger,
                                                       DisplayCaptureBackend backend) {
  // Logger and source read `id` before it is moved into strovel's recorder below; with "display-1"
  // the source becomes "DisplayRecorder: display-1".
  platform::log::Logger recorderLogger = withMetadata(logger, {{"id", id}});
  std::string source = "DisplayRecorder: " + id;
  auto abort = std::make_shared<RecorderAbort>(recorderLogger, source);
  auto recorder = strovel::DisplayRecorder::make(
      std::move(id), std::move(configuration), std::move(outputDirectory), stdOutWriter, logger,
      std::move(backend), olderScreenRecorderPolicy(abort));
  // Takes the last use of `abort`; the policy above was given a copy.
  return std::shared_ptr<DisplayRecorder>(new DisplayRecorder(
      std::move(abort), std::move(recorder), std::move(recorderLogger), std::move(source)));
}

}  // namespace strovel::compat
