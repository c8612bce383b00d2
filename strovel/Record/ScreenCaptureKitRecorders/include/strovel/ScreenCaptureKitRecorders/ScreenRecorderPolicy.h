// ScreenRecorderPolicy: what the display, window and system-audio recorders of the two
// recorder builds do differently.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <platform/log/Logger.h>
#include <strovel/Session/AssetWriterSettings.h>
#include <strovel/Session/Session.h>
#include <strovel/Session/SessionMetadataWriter.h>
#include <strovel/Session/SessionWriter.h>
#include <strovel/Utilities/JSONArrayFile.h>
#include <strovel/Utilities/RecorderAbortMode.h>

namespace strovel {

// The defaults are strovel's: segmented session files that report while they record, frames
// through the frame repeater, the display's stall watch kept alive by reports that the screen
// did not change, stop errors mapped to user messages (low disk space too), aborts reported to
// Globals::handleRecorderAbortedRecording, the window's changes in strovel's JSON array file.
struct ScreenRecorderPolicy {
  // Makes one session's writer (the recorder's id and session, its choices and folder, the
  // side file when it has one).
  using MakeSessionWriter = std::function<std::shared_ptr<SessionWriter>(
      std::string id, std::shared_ptr<const Session> session,
      bool enableUnboundedBackpressureBuffer, bool logMultipleSamplesWarning,
      AssetWriterSettings assetWriterSettings, std::filesystem::path outputDirectory,
      std::shared_ptr<SessionMetadataWriter> metadataWriter, platform::log::Logger logger)>;
  MakeSessionWriter makeSessionWriter;
  // False: every captured frame goes straight to the ring buffer and the writers, once.
  bool repeatsFrames = true;
  // False: only captured frames restart the display's stall watch.
  bool armsOnUnchangedReports = true;
  // Set: a stream's stop error is reported unchanged, and a stop without one reports this
  // recorder's own error (from the recorder: its kind's "did stop without error" case).
  bool reportsStopErrorsUnchanged = false;
  // Receives the recorder's abort reports; none: Globals::handleRecorderAbortedRecording.
  std::function<void(std::exception_ptr, RecorderAbortMode)> reportAbort;
  // Opens a window session's changes file; none: strovel's.
  JSONArrayFileOpener openChangesFile;
  // True: the clean-up after a writer failed still completes every writer and hands back what
  // each kept (a writer that kept nothing costs only its own session); the failure itself goes
  // through the abort report. False: that clean-up is refused.
  bool keepsSessionsAfterFailure = false;
  // True: a session's writer is completed once its session has ended (found when the next
  // session is prepared), on a task of its own, and not only at the clean-up: a disk that fills
  // later costs the finished session nothing. False: the conductor completes ended sessions
  // (sessionEndedInvokeMetadataUpdate), and the clean-up the rest.
  bool completesEndedSessions = false;
};

}  // namespace strovel
