/*
 * Builds the hooks that give the capture engine its older behaviour: samples pass through the
 * given gap filler, aborts go to one shared RecorderAbort, and orientation changes go to a
 * streaming JSON file.
 */
#include <strovel/compat/EngineRecorder.h>

#include <strovel/compat/StreamingJSONWriter.h>

namespace strovel::compat {

CaptureHelper::OlderVariant olderEngine(
    std::shared_ptr<RecorderAbort> abort,
    std::function<std::vector<platform::media::SampleBuffer>(const platform::media::SampleBuffer&)>
        gapFiller) {
  CaptureHelper::OlderVariant variant;
  variant.gapFiller = std::move(gapFiller);
  variant.reportAbort = [abort = std::move(abort)](std::exception_ptr error,
                                                   RecorderAbortMode mode) {
    abort->report(std::move(error), mode);
  };
  variant.openChangesFile = [](const std::filesystem::path& path) {
    // Shared by the two callbacks below, so the writer lives until both are gone.
    auto writer = std::make_shared<StreamingJSONWriter>(path);
    VideoOrientationChangesMetadataWriter::ChangesFile file;
    file.write = [writer](const metadata::VideoOrientationChange& change) {
      writer->write(change);
    };
    file.close = [writer] { writer->close(); };
    return file;
  };
  return variant;
}

}  // namespace strovel::compat
