// SessionWriterList: the session writers of one screen capture recorder, one per prepared
// session, every captured sample handed to each of them, their completion, and the recorder's
// abort state with what a writer failure or a stream that stops by itself sets off.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/log/Logger.h>
#include <platform/media/MediaTime.h>
#include <platform/media/SampleBuffer.h>
#include <strovel/Output/SessionTiming.h>
#include <strovel/ScreenCaptureKitRecorders/ScreenRecorderPolicy.h>
#include <strovel/Session/EndedSessionCloser.h>
#include <strovel/Session/Session.h>
#include <strovel/Session/SessionWriter.h>
#include <strovel/Utilities/RecorderAbortMode.h>

namespace strovel {

// The timing of a session record from what its writer reported: the start, and the end and
// length once the writer has a duration.
metadata::SessionTiming sessionTiming(const SessionWriter::Output& output);

// Threads: every member from any thread. No lock is held while a writer runs, while the abort
// handler runs or while `requestStreamStop` runs.
class SessionWriterList {
 public:
  using MediaTime = platform::media::MediaTime;
  using Report = std::function<void(int index, const SessionWriter::Output&)>;

  // `requestStreamStop` asks the recorder's stream to stop without waiting for it.
  // `policy` decides how aborts are reported and whether stop errors are mapped.
  SessionWriterList(platform::log::Logger logger, std::string loggerSource,
                    std::function<void()> requestStreamStop, ScreenRecorderPolicy policy = {});

  // The index of the next session: the number of writers made so far.
  int nextIndex() const;
  // From now on `writer` gets every forwarded sample. When the policy completes ended
  // sessions, the writers of the sessions that have ended by now are completed on tasks of
  // their own, shortly after their end.
  void add(std::shared_ptr<SessionWriter> writer, int index,
           std::shared_ptr<const Session> session);
  // The writers of sessions not yet completed.
  std::size_t openCount() const;

  // Hands the sample to every writer not yet completed, counting it for the writers whose
  // session holds `time`. A writer that refuses it: writerFailed().
  void forward(const platform::media::SampleBuffer& sample, const MediaTime& time, bool repeat);
  // A writer failed: stops the stream, aborts the recording with `failed`.
  void writerFailed(std::exception_ptr error);
  // The stream stopped by itself: aborts the recording with `stopped`, unless a writer has
  // already failed it (a failure is never replaced: it keeps the clean-up from reporting
  // success).
  void streamStopped(std::exception_ptr error, const std::filesystem::path& outputDirectory);
  std::optional<RecorderAbortMode> recordingAborted() const;

  // Completes the writers of ended sessions (a completed one gives its first result again) and
  // reports each through `report`, in order; a session still open keeps its writer. Throws the
  // first completion error; the later writers are then not visited.
  void completeEnded(const Report& report);
  // The clean-up's completion of every writer, concurrently, outputs in the writers' order
  // (a writer completed when its session ended gives that result). Throws StrovelError
  // internalError "Received cleanup after fatal error, unable to do so." after a writer
  // failure, else the first completion error. When the policy keeps sessions after a failure it
  // throws neither: a writer that kept nothing is left out and named in the log, and its
  // failure is reported as the recorder's abort (`failed`) unless one was reported before.
  std::vector<SessionWriter::Output> completeAll(const std::string& recorderId);

 private:
  struct Counts {
    std::atomic<std::int64_t> delivered = 0;
    std::atomic<std::int64_t> repeated = 0;
  };
  // One prepared session: its writer until it is completed, then only what the writer
  // reported (the writer, with its encoder and threads, is gone by then).
  struct Entry {
    std::shared_ptr<SessionWriter> writer;
    int index = 0;
    std::shared_ptr<const Session> session;
    std::optional<SessionWriter::Output> finished;
    std::shared_ptr<Counts> counts;
  };
  SessionWriter::Output complete(const Entry& entry);
  // The completion of an ended session's writer before the clean-up; a failure is logged (the
  // clean-up meets it again).
  void completeEarly(const Entry& entry);
  void abort(std::exception_ptr error, RecorderAbortMode mode);

  platform::log::Logger logger_;
  const std::string loggerSource_;
  const std::function<void()> requestStreamStop_;
  const ScreenRecorderPolicy policy_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;                         // guarded by mutex_
  std::optional<RecorderAbortMode> recordingAborted_;  // guarded by mutex_
  // Last: its tasks complete writers of this list, and end before the rest goes.
  EndedSessionCloser endedSessions_;
};

}  // namespace strovel
