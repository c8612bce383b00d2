// MetadataWriter: keeps the recording folder's "metadata.json" current: the latest output of
// every recorder and the latest session list, rewritten whole and atomically on every change.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <platform/log/Logger.h>
#include <strovel/Output/Metadata.h>

namespace strovel {

// Partial documents (state "partial") list the recorders sorted by id; the final document
// (state "complete") lists them in the order given, and after it every update is ignored.
// A reader of the file sees the previous document or the new one, never a part.
//
// Threads: every member may be called from any thread; calls run one at a time. A call made
// from a task that has been cancelled by the time its document is encoded skips the file.
//
//   MetadataWriter writer(folder, logger);
//   writer.update(recorderOutput, "display-1");
//   writer.update(sessions);
//   writer.writeFinalMetadata(sessions, outputsInRecorderOrder);
class MetadataWriter {
 public:
  MetadataWriter(std::filesystem::path outputDirectory, platform::log::Logger logger);

  // Never fail towards the caller: a failed write is logged, the new data kept for the next.
  void update(const Metadata::RecorderOutput& metadata, const std::string& recorderId);
  void update(const std::vector<Metadata::RecordingSession>& sessions);
  // Throws the write's error. Does nothing when the final document was written already.
  void writeFinalMetadata(const std::vector<Metadata::RecordingSession>& sessions,
                          const std::vector<Metadata::RecorderOutput>& recorderOutputs);

  std::filesystem::path fileURL() const { return outputDirectory_ / "metadata.json"; }

 private:
  // REQUIRES: mutex_ held.
  std::vector<Metadata::RecorderOutput> sortedRecorderOutputLocked() const;
  void writeMetadataFileLocked(const std::vector<Metadata::RecordingSession>& sessions,
                               const std::vector<Metadata::RecorderOutput>& recorderOutput,
                               bool final);

  const platform::log::Logger logger_;
  const std::filesystem::path outputDirectory_;
  std::mutex mutex_;
  bool updatesAllowed_ = true;                                          // guarded by mutex_
  std::vector<Metadata::RecordingSession> sessions_;                    // guarded by mutex_
  std::map<std::string, Metadata::RecorderOutput> recorderOutputsMap_;  // guarded by mutex_
};

// Writes `bytes` to `path` atomically: a new file beside it (O_EXCL, never following a link),
// forced to disk, then renamed over `path`. The temporary file is removed on failure. Throws
// std::system_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace strovel
