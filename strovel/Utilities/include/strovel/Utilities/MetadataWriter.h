// MetadataWriter: keeps the recording folder's "metadata.json" current: the latest output of
// every recorder and the latest session list, rewritten whole and atomically by one writer.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <platform/concurrency/SerialQueue.h>
#include <platform/log/Logger.h>
#include <strovel/Output/Metadata.h>

namespace strovel {

// One entry per recorder, told apart by id and kind: the cursor and input recorders of one
// channel share an id and keep an entry each. Partial documents (state "partial") list the
// entries sorted by id (then kind); the final document (state "complete") lists them in the
// order given, and after it every update is ignored. A reader of the file sees the previous
// document or the new one, never a part.
//
// One writer, the latest state: post() stores a change and returns at once; the writer's
// thread ("metadata-writer") then writes the document as it stands. A change made while an
// earlier one still waits to be written is written together with it, so however many changes
// come, at most one write waits behind the one under way, and each write holds every change
// posted before it began.
//
// Threads: every member may be called from any thread. A final write made from a task that has
// been cancelled by the time its document is encoded skips the file.
//
//   MetadataWriter writer(folder, logger);
//   writer.post(recorderOutput, "display-1");   // written soon, on the writer's thread
//   writer.post(sessions);
//   writer.flush();                             // both written when it returns
//   writer.writeFinalMetadata(sessions, outputsInRecorderOrder);
class MetadataWriter {
 public:
  MetadataWriter(std::filesystem::path outputDirectory, platform::log::Logger logger);
  // Writes what still waits, then ends the writer's thread.
  ~MetadataWriter();

  // Replace the recorder's entry (of its id and kind), or the session list, and return at
  // once. Never fail towards the caller: a failed write is logged, the new data kept for the
  // next.
  void post(const Metadata::RecorderOutput& metadata, const std::string& recorderId);
  void post(std::vector<Metadata::RecordingSession> sessions);
  // Waits until every change posted before the call is in a document written (or whose write
  // failed), or the final document is written.
  void flush();
  // Throws the write's error. Does nothing when the final document was written already. What
  // still waits to be written is dropped: this document replaces it.
  void writeFinalMetadata(const std::vector<Metadata::RecordingSession>& sessions,
                          const std::vector<Metadata::RecorderOutput>& recorderOutputs);

  std::filesystem::path fileURL() const { return outputDirectory_ / "metadata.json"; }

 private:
  using EntryKey = std::pair<std::string, Metadata::RecorderOutput::TypeValue>;

  // REQUIRES: stateMutex_ held. Has the writer's thread write the latest state, unless a write
  // that will take it is queued already.
  void scheduleWriteLocked();
  // On the writer's thread: writes the state as it stands now.
  void writeLatest();
  // REQUIRES: stateMutex_ held.
  std::vector<Metadata::RecorderOutput> sortedRecorderOutputLocked() const;
  // REQUIRES: writeMutex_ held.
  void writeMetadataFile(const std::vector<Metadata::RecordingSession>& sessions,
                         const std::vector<Metadata::RecorderOutput>& recorderOutput, bool final);

  const platform::log::Logger logger_;
  const std::filesystem::path outputDirectory_;
  // Held while a document is written: the writer's thread and the final write take turns.
  std::mutex writeMutex_;
  std::mutex stateMutex_;
  bool updatesAllowed_ = true;                            // guarded by stateMutex_
  std::vector<Metadata::RecordingSession> sessions_;      // guarded by stateMutex_
  std::map<EntryKey, Metadata::RecorderOutput> outputs_;  // guarded by stateMutex_
  bool writeQueued_ = false;                              // guarded by stateMutex_
  // What the changes waiting to be written were, for the failure's log line.
  bool sessionsChanged_ = false;  // guarded by stateMutex_
  bool outputsChanged_ = false;   // guarded by stateMutex_
  // Last: goes first, running what is queued while the state above is still there.
  platform::concurrency::SerialQueue queue_{"metadata-writer"};
};

// Writes `bytes` to `path` atomically: a new file beside it (O_EXCL, never following a link),
// forced to disk, then renamed over `path`. The temporary file is removed on failure. Throws
// std::system_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace strovel
