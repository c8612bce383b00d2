/*
 * Finishes a recorder's writers in parallel, then turns the files they wrote into named and timed
 * entries. The outputs of completeSessionWriters are the input of readSessionFiles, which measures
 * each file and has fileSessionTiming build its timing. Both steps collect what succeeded and keep
 * the first failure beside it instead of throwing it.
 */
#include <strovel/compat/SessionRecords.h>

#include <future>

#include <platform/concurrency/ThreadName.h>
#include <strovel/Session/MediaTimeText.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/Utilities/MediaUtilities.h>

namespace strovel::compat {

metadata::SessionTiming fileSessionTiming(double startTime, double durationSeconds) {
  return metadata::SessionTiming::make(startTime, durationSeconds);
}

CompletedSessions completeSessionWriters(
    const std::vector<std::shared_ptr<SessionWriter>>& writers) {
  std::vector<std::future<SessionWriter::Output>> completions;
  completions.reserve(writers.size());
  for (const auto& writer : writers) {
    // Capturing the shared_ptr by value keeps the writer alive on its thread. The explicit async
    // policy matters: the default one may defer the work until get(), which would complete the
    // writers one at a time.
    completions.push_back(std::async(std::launch::async, [writer] {
      platform::concurrency::setCurrentThreadName("SessionWriter.Complete");
      return writer->completeRecording();
    }));
  }
  CompletedSessions completed;
  // Futures are read in writer order, not in finishing order. If writers 0 and 2 of three fail,
  // the error of 0 is kept even when 2 failed earlier, and outputs[0] belongs to writer 1.
  for (auto& completion : completions) {
    try {
      completed.outputs.push_back(completion.get());
    } catch (...) {
      if (!completed.failure) completed.failure = std::current_exception();
    }
  }
  return completed;
}

SessionFiles readSessionFiles(const std::vector<SessionWriter::Output>& outputs,
                              const platform::log::Logger& logger,
                              const std::string& loggerSource) {
  SessionFiles result;
  for (const auto& output : outputs) {
    const std::string url = output.outputURL.string();
    logger.debug("Checking if file is undamaged", {{"url", url}}, loggerSource);
    platform::media::MediaTime duration;
    try {
      duration = checkIfFileIsUndamaged(output.outputURL);
    } catch (...) {
      auto error = std::current_exception();
      logger.error("Session file cannot be read back, leaving it out.",
                   {{"url", url}, {"error", Globals::describe(error)}}, loggerSource);
      if (!result.failure) result.failure = error;
      continue;
    }
    logger.debug("Loaded duration from file", {{"url", url}, {"duration", secondsText(duration)}},
                 loggerSource);
    SessionFile file;
    file.outputFilename = output.outputURL.filename().string();
    if (output.metadataURL) file.changesFilename = output.metadataURL->filename().string();
    // The start comes from the writer and the length from the file: a start of 10.0 with a file of
    // 1.5 s gives 1500 ms, whatever duration the output carries.
    file.timing = fileSessionTiming(output.startTime, duration.seconds());
    result.files.push_back(std::move(file));
  }
  return result;
}

}  // namespace strovel::compat
