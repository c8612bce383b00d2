#include <strovel/ScreenCaptureKitRecorders/SessionWriterList.h>

#include <future>

#include <platform/concurrency/ThreadName.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/ScreenCaptureKitRecorders/StreamCoordinator.h>
#include <strovel/Session/SessionWriterError.h>
#include <strovel/Utilities/Globals.h>

namespace strovel {

metadata::SessionTiming sessionTiming(const SessionWriter::Output& output) {
  std::optional<double> length;
  if (output.duration && output.duration->isNumeric()) length = output.duration->seconds();
  return metadata::SessionTiming::make(output.startTime, length);
}

SessionWriterList::SessionWriterList(platform::log::Logger logger, std::string loggerSource,
                                     std::function<void()> requestStreamStop,
                                     ScreenRecorderPolicy policy)
    : logger_(std::move(logger)),
      loggerSource_(std::move(loggerSource)),
      requestStreamStop_(std::move(requestStreamStop)),
      policy_(std::move(policy)) {}

int SessionWriterList::nextIndex() const {
  std::lock_guard lock(mutex_);
  return int(entries_.size());
}

void SessionWriterList::add(std::shared_ptr<SessionWriter> writer, int index,
                            std::shared_ptr<const Session> session) {
  Entry entry{std::move(writer), index, std::move(session), std::nullopt,
              std::make_shared<Counts>()};
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  if (!policy_.completesEndedSessions) return;
  // The sessions before this one have ended by now (a pause comes before every prepare).
  endedSessions_.closeEnded();
  endedSessions_.add(entry.session, [this, entry] { completeEarly(entry); });
}

void SessionWriterList::completeEarly(const Entry& entry) {
  const std::string url = entry.writer->outputURL().string();
  logger_.debug("Completing the session writer of an ended session.",
                {{"session", std::to_string(entry.index)}, {"url", url}}, loggerSource_);
  try {
    complete(entry);
  } catch (...) {
    logger_.error("Session writer of an ended session could not be completed.",
                  {{"session", std::to_string(entry.index)},
                   {"url", url},
                   {"error", Globals::describe(std::current_exception())}},
                  loggerSource_);
  }
}

std::size_t SessionWriterList::openCount() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& entry : entries_) n += entry.writer != nullptr;
  return n;
}

void SessionWriterList::forward(const platform::media::SampleBuffer& sample, const MediaTime& time,
                                bool repeat) {
  std::vector<Entry> open;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.writer) open.push_back(entry);
    }
  }
  for (auto& entry : open) {
    try {
      // Counted before the writer sees the sample: the conductor moves a bound to the present,
      // which is after the sample's time, so the writer's gate judges the sample the same way.
      if (entry.session->contains(time.seconds()))
        ++(repeat ? entry.counts->repeated : entry.counts->delivered);
      entry.writer->processSampleBuffer(sample, time);
    } catch (...) {
      writerFailed(std::current_exception());
    }
  }
}

void SessionWriterList::writerFailed(std::exception_ptr error) {
  platform::log::Metadata m{{"error", Globals::describe(error)}};
  logger_.error("Error from writer.onCapturedFrame, stopping stream", m, loggerSource_);
  if (requestStreamStop_) requestStreamStop_();
  abort(error, RecorderAbortMode::failed);
}

void SessionWriterList::streamStopped(std::exception_ptr error,
                                      const std::filesystem::path& outputDirectory) {
  if (policy_.reportsStopErrorsUnchanged) {
    abort(error, RecorderAbortMode::stopped);
    return;
  }
  auto reported =
      createErrorFromStopError(error, isVolumeLowOnDiskSpace(outputDirectory, logger_), logger_);
  abort(reported, RecorderAbortMode::stopped);
}

void SessionWriterList::abort(std::exception_ptr error, RecorderAbortMode mode) {
  {
    std::lock_guard lock(mutex_);
    if (recordingAborted_ != RecorderAbortMode::failed) recordingAborted_ = mode;
  }
  platform::log::Metadata m{{"error", Globals::describe(error)}};
  logger_.debug("Reporting aborted recording due to error.", m, loggerSource_);
  if (policy_.reportAbort) {
    policy_.reportAbort(error, mode);
  } else {
    Globals::handleRecorderAbortedRecording(error, mode);
  }
  logger_.notice("Reported aborted recording due to error.", m, loggerSource_);
}

std::optional<RecorderAbortMode> SessionWriterList::recordingAborted() const {
  std::lock_guard lock(mutex_);
  return recordingAborted_;
}

SessionWriter::Output SessionWriterList::complete(const Entry& entry) {
  if (entry.finished) return *entry.finished;
  SessionWriter::Output output = entry.writer->completeRecording();
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    Entry& kept = entries_.at(std::size_t(entry.index));
    if (!kept.finished) {
      kept.finished = output;
      kept.writer.reset();
      first = true;
    }
  }
  if (first) {
    logger_.notice("Completed session writer.",
                   {{"session", std::to_string(entry.index)},
                    {"framesDelivered", std::to_string(entry.counts->delivered.load())},
                    {"framesRepeated", std::to_string(entry.counts->repeated.load())}},
                   loggerSource_);
  }
  return output;
}

void SessionWriterList::completeEnded(const Report& report) {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    entries = entries_;
  }
  for (auto& entry : entries) {
    // A session completed at an earlier pause was reported then: a pause costs the same however
    // many sessions came before.
    if (entry.finished) continue;
    // A session that is only prepared (or still running) has nothing to complete yet: its
    // writer stays open for it.
    if (!entry.session->hasEnded()) {
      logger_.debug("Session has not ended, leaving its writer open.",
                    {{"session", std::to_string(entry.index)}}, loggerSource_);
      continue;
    }
    try {
      report(entry.index, complete(entry));
    } catch (...) {
      // A session that kept nothing has nothing to report.
      if (!SessionWriterError::isNoMediaWritten(std::current_exception())) throw;
    }
  }
}

std::vector<SessionWriter::Output> SessionWriterList::completeAll(const std::string& recorderId) {
  std::vector<Entry> entries;
  std::optional<RecorderAbortMode> aborted;
  {
    std::lock_guard lock(mutex_);
    entries = entries_;
    aborted = recordingAborted_;
  }
  const bool failed = aborted == RecorderAbortMode::failed;
  if (failed && !policy_.keepsSessionsAfterFailure) {
    throw StrovelError(StrovelError::ErrorType::internalError,
                       "Received cleanup after fatal error, unable to do so.");
  }
  platform::log::Metadata m{{"id", recorderId},
                            {"sessionWriters.count", std::to_string(entries.size())}};
  // No completion starts by itself from here on; those under way are waited for.
  endedSessions_.stop();
  logger_.debug("Completing all session writers", m, loggerSource_);
  std::vector<std::future<SessionWriter::Output>> completions;
  for (auto& entry : entries) {
    completions.push_back(std::async(std::launch::async, [this, entry] {
      platform::concurrency::setCurrentThreadName("SessionWriter.Complete");
      return complete(entry);
    }));
  }
  std::vector<SessionWriter::Output> outputs;
  std::exception_ptr failure, lost;
  for (std::size_t i = 0; i < completions.size(); ++i) {
    try {
      outputs.push_back(completions[i].get());
    } catch (...) {
      const Entry& entry = entries[i];
      if (SessionWriterError::isNoMediaWritten(std::current_exception())) {
        // Its files are gone again: the recorder's other sessions stay.
        logger_.error("Session writer kept nothing, leaving it out.",
                      {{"id", recorderId}, {"session", std::to_string(entry.index)}},
                      loggerSource_);
        continue;
      }
      if (!policy_.keepsSessionsAfterFailure) {
        if (!failure) failure = std::current_exception();
        continue;
      }
      // This session alone is lost (a writer that met a full disk and kept no fragment): the
      // others are kept, and the loss is the recorder's failure.
      logger_.error("Session writer kept nothing, leaving it out.",
                    {{"id", recorderId},
                     {"session", std::to_string(entry.index)},
                     {"url", entry.writer ? entry.writer->outputURL().string() : ""},
                     {"error", Globals::describe(std::current_exception())}},
                    loggerSource_);
      if (!lost) lost = std::current_exception();
    }
  }
  // A writer that failed while recording has reported it (once for the recorder); one that
  // failed only now is reported here, so that the clean-up does not pass for a whole one.
  if (lost && !failed) abort(lost, RecorderAbortMode::failed);
  if (failure) std::rethrow_exception(failure);
  if (!lost) logger_.notice("Completed all session writers", m, loggerSource_);
  return outputs;
}

}  // namespace strovel
