/*
 * Fills in a ScreenRecorderPolicy whose writer factory and abort hook both hold the same shared
 * RecorderAbort, which therefore lives as long as a copy of either.
 */
#include <strovel/compat/OlderScreenRecorderPolicy.h>

#include <strovel/compat/OlderJSONArrayFile.h>
#include <strovel/compat/OlderSessionWriter.h>

namespace strovel::compat {

ScreenRecorderPolicy olderScreenRecorderPolicy(std::shared_ptr<RecorderAbort> abort) {
  ScreenRecorderPolicy policy;
  // The policy's signature has no place for `abort`, so the capture adds it as the writer's last
  // argument. It is copied, not moved, because the factory runs again for later sessions.
  policy.makeSessionWriter = [abort](std::string id, std::shared_ptr<const Session> session,
                                     bool unbounded, bool multipleSamplesWarning,
                                     AssetWriterSettings settings,
                                     std::filesystem::path outputDirectory,
                                     std::shared_ptr<SessionMetadataWriter> metadataWriter,
                                     platform::log::Logger logger) {
    return makeOlderSessionWriter(
        std::move(id), std::move(session), unbounded, multipleSamplesWarning, std::move(settings),
        std::move(outputDirectory), std::move(metadataWriter), std::move(logger), abort);
  };
  policy.repeatsFrames = false;
  // Frames reported as idle do not rearm the stall watch, so a screen that stays still for longer
  // than the timeout is reported as stalled.
  policy.armsOnUnchangedReports = false;
  policy.reportsStopErrorsUnchanged = true;
  policy.reportAbort = [abort](std::exception_ptr error, RecorderAbortMode mode) {
    abort->report(std::move(error), mode);
  };
  policy.openChangesFile = openOlderJSONArrayFile;
  policy.keepsSessionsAfterFailure = true;
  // Nothing tells the older recorders that a session ended: each one's file is finished when
  // the next session is prepared, which follows every pause.
  policy.completesEndedSessions = true;
  return policy;
}

}  // namespace strovel::compat
