/*
 * Builds a SessionWriter with segmenting off and an empty metadata callback, and routes its aborts
 * to a RecorderAbort when one is given.
 */
#include <strovel/compat/OlderSessionWriter.h>

namespace strovel::compat {

std::shared_ptr<SessionWriter> makeOlderSessionWriter(
    std::string id, std::shared_ptr<const Session> session, bool enableUnboundedBackpressureBuffer,
    bool logMultipleSamplesWarning, AssetWriterSettings assetWriterSettings,
    std::filesystem::path outputDirectory, std::shared_ptr<SessionMetadataWriter> metadataWriter,
    platform::log::Logger logger, std::shared_ptr<RecorderAbort> abort) {
  auto writer = std::make_shared<SessionWriter>(
      std::move(id), std::move(session), enableUnboundedBackpressureBuffer,
      logMultipleSamplesWarning, std::move(assetWriterSettings), std::move(outputDirectory),
      /*segmented=*/false, std::move(metadataWriter), std::move(logger),
      SessionWriter::UpdateMetadata{});
  if (abort) {
    // The closure shares ownership of the abort, so it stays alive for as long as the writer keeps
    // this reporter. The result of report is dropped: a repeated abort is logged there.
    writer->setAbortReporter(
        [abort = std::move(abort)](std::exception_ptr error, RecorderAbortMode mode) {
          abort->report(std::move(error), mode);
        });
  }
  return writer;
}

}  // namespace strovel::compat
