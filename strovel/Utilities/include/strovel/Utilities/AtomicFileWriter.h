// AtomicFileWriter: builds a file piece by piece in a hot file beside the target and publishes
// it from time to time, so that readers of the target only ever see a complete version.
#pragma once

#include <filesystem>
#include <memory>

#include <strovel/Utilities/FileHandle.h>

namespace strovel {

// For the target "cursors.json" the files are, all in the target's folder:
//   hot file           cursors.json~   (written through fileHandle())
//   intermediate file  cursors.tmp     (a copy of the hot file, renamed over the target)
// A target without extension, "name", uses "name.~" and "name.tmp". synchronize() forces the
// hot file to disk, copies it to the intermediate file and renames that over the target in
// one atomic step: a reader sees the previous or the new version, never a part.
//
// A value: copies share the handle, the names and the bookkeeping, so a copy may publish on
// behalf of the writer. When the last copy goes without close(), the hot file goes with it and
// the target keeps its last published version. No lock: use it from one serial queue.
//
//   AtomicFileWriter writer(dir / "cursors.json");   // throws when any of the files exists
//   writer.fileHandle().write("[\n\n]");
//   writer.synchronize();                             // cursors.json now holds "[\n\n]"
//   writer.close();                                   // cursors.json~ becomes cursors.json
class AtomicFileWriter {
 public:
  // Refuses (StrovelError internalError "File already exists at <path>", naming the first of
  // hot file, intermediate file and target found) when any of them exists, then creates the
  // empty hot file (without following a link) and opens it for writing.
  explicit AtomicFileWriter(const std::filesystem::path& target);

  const std::filesystem::path& hotFile() const { return state_->hotFile; }
  const std::filesystem::path& intermediateFile() const { return state_->intermediateFile; }
  const std::filesystem::path& targetFile() const { return state_->targetFile; }
  // The target's name followed by ".bak"; a bare name. Unused: the rename replaces the target
  // in place without a backup.
  const std::string& backupFileName() const { return state_->backupFileName; }

  FileHandle& fileHandle() const { return *state_->handle; }
  void truncate(std::uint64_t offset) const { state_->handle->truncate(offset); }

  // Publishes the hot file's content as the target. Throws std::system_error; the target then
  // keeps its last published version. An intermediate file that an earlier failed publish of
  // this writer left behind is removed first, so one failure does not stop later publishes;
  // an intermediate file that someone else made is left alone and makes the publish fail.
  void synchronize() const;

  // Publishes a last time by moving the hot file itself over the target (after forcing it to
  // disk), which needs no room on disk, and closes the handle. Throws std::system_error; the
  // hot file is then removed (as by discard()) and the target keeps its last published
  // version.
  void close() const;
  // Closes the handle and removes the hot file and an intermediate file this writer left,
  // publishing nothing more: the target keeps its last published version (none when nothing
  // was published). For a hot file whose content cannot be completed.
  void discard() const noexcept;

  // The hot and intermediate names of `target`.
  static std::filesystem::path hotFileFor(const std::filesystem::path& target);
  static std::filesystem::path intermediateFileFor(const std::filesystem::path& target);

 private:
  struct State {
    // The last copy let go before close(): the hot file goes (as by discard()).
    ~State();
    // Closes the hot file if it is open and removes it, and the intermediate file this writer
    // made.
    void removeFiles() noexcept;
    std::filesystem::path hotFile;
    std::filesystem::path intermediateFile;
    std::filesystem::path targetFile;
    std::string backupFileName;
    std::unique_ptr<FileHandle> handle;
    // True while an intermediate file made by this writer may exist.
    bool ownsIntermediate = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace strovel
