// SessionRecords: how the older build's movie and audio recorders turn their finished session
// files into session records at clean-up: each file read back, its own length measured.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <platform/log/Logger.h>
#include <strovel/Output/SessionTiming.h>
#include <strovel/Session/SessionWriter.h>

namespace strovel::compat {

// One session file as read back: its name, its side file and its timing.
struct SessionFile {
  std::string outputFilename;                  // a bare name in the recording folder
  std::optional<std::string> changesFilename;  // the side file's bare name, when it has one
  // From the first written sample (the writer's start on the uptime clock), lasting as long as
  // the file itself, not the session.
  metadata::SessionTiming timing;
};

// The writers' outputs, in writer order, and the first completion that failed.
struct CompletedSessions {
  std::vector<SessionWriter::Output> outputs;
  std::exception_ptr failure;
};

// The files read back, in session order, and the first one that could not be.
struct SessionFiles {
  std::vector<SessionFile> files;
  std::exception_ptr failure;
};

// The five timing values of a session whose first sample was written at `startTime` (uptime
// seconds) and whose file lasts `durationSeconds`.
metadata::SessionTiming fileSessionTiming(double startTime, double durationSeconds);

// Completes every writer at once, each on a thread of its own, and waits for all. A writer
// that fails is left out of the outputs; the first failure in writer order is kept.
CompletedSessions completeSessionWriters(
    const std::vector<std::shared_ptr<SessionWriter>>& writers);

// Reads each output's file back, one after another, with "Checking if file is undamaged" and
// "Loaded duration from file" (debug, under `loggerSource`); the output's own duration is not
// used. A file that cannot be read is logged ("Session file cannot be read back, leaving it
// out.") and left out; the first such failure is kept, the later files are still read.
SessionFiles readSessionFiles(const std::vector<SessionWriter::Output>& outputs,
                              const platform::log::Logger& logger, const std::string& loggerSource);

// A session record of type Record with the file's name, side file (for records that have one)
// and timing; the caller adds the fields of its own kind.
template <class Record>
Record sessionRecord(const SessionFile& file) {
  Record record;
  record.outputFilename = file.outputFilename;
  if constexpr (requires { record.changesFilename; }) record.changesFilename = file.changesFilename;
  record.timing = file.timing;
  return record;
}

}  // namespace strovel::compat
