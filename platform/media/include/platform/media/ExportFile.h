// ExportFile: the file an export writes, beside its target, put in place only when complete;
// and the helpers around it.
//
//   checkExportTarget(target);  // before any work: throws for a target the file cannot take
//   ExportFile file = ExportFile::createBeside("/exports/clip.mp4", ".encoding", ".mp4");
//   ... write through file.descriptor() ...
//   moveAllIntoPlace({&file});  // or let it go: nothing is left beside the target
//
// Where the file system allows it, the file has no name until it is moved into place
// (O_TMPFILE, then linkat through /proc/self/fd), so that a process that is killed or ends part
// way leaves nothing behind. Elsewhere it is named "." + the target's stem + infix + "-" + the
// creator's process id + "-" + 12 random letters and digits + suffix, and its creator holds an
// flock on it; creating a file for a target first removes the named files of that target whose
// creator is gone (no such process, and nobody holds the lock).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::media {

class ExportFile {
 public:
  // How the file is made: unnamed where the file system allows it (the default), or always
  // named (for file systems without O_TMPFILE; also what tests of that road use).
  enum class Naming { kUnnamedWherePossible, kNamed };

  // Makes the file, mode 0666 less the umask, after removing stale named files of `targetPath`.
  // Throws PlatformError ("posix", with the path of the target's temporary file) when the folder
  // does not take it.
  static ExportFile createBeside(const std::string& targetPath, const std::string& infix,
                                 const std::string& suffix,
                                 Naming naming = Naming::kUnnamedWherePossible);

  ExportFile(ExportFile&& other) noexcept;
  ExportFile& operator=(ExportFile&& other) noexcept;
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;
  // Closes the file; one not moved into place is gone with it.
  ~ExportFile();

  // Open for reading and writing while this object lives.
  int descriptor() const noexcept { return fd_; }
  const std::string& targetPath() const noexcept { return targetPath_; }
  // The name of a named file, empty for an unnamed one (and once moved).
  const std::string& temporaryPath() const noexcept { return temporaryPath_; }

  // Gives an unnamed file the name it is moved from (a named file has one already), so that
  // moveIntoPlace is left with the rename alone: a caller that puts several files in place
  // prepares them all before it moves any. Throws PlatformError ("posix") with the target in its
  // description; the file then stays unnamed.
  void prepareMove();

  // Puts the file at the target in one step, replacing a file there (prepareMove first where
  // that has not been done). Throws PlatformError ("posix") with the target in its description;
  // the target then stays as it was and the file stays this object's.
  void moveIntoPlace();
  bool isMoved() const noexcept { return moved_; }

  // The named files beside `targetPath` made for it with `infix` and `suffix` whose creator is
  // gone, removed; returns how many. Files of living processes and any other name stay.
  static int removeStaleBeside(const std::string& targetPath, const std::string& infix,
                               const std::string& suffix) noexcept;

 private:
  ExportFile(int fd, std::string targetPath, std::string temporaryPath, std::string infix,
             std::string suffix);
  void close() noexcept;

  int fd_ = -1;
  std::string targetPath_;
  std::string temporaryPath_;
  std::string infix_;
  std::string suffix_;
  bool moved_ = false;
};

// Throws PlatformError ("posix") when an export's file could not be put at `targetPath`, before
// any work is done for it: a folder there ("<target>: Is a directory"), a FIFO, device or socket
// there (ENOTSUP, "<target>: not a regular file"), an existing file this user may not write or
// whose mode grants no write to anyone, whoever runs the export, root too ("<target>: Permission
// denied"; the rename that puts a file in place would replace a file whatever its mode: a 0444
// file is never replaced), a path that cannot be looked at ("<target>: <strerror>"), and a folder
// of the target that is missing, no folder, or that this user may not write in ("<folder>:
// <strerror> (the folder of <target>)"). Nothing there, or a link that leads nowhere, is a target
// the file may take. Looks only.
void checkExportTarget(const std::string& targetPath);
// The folder part of checkExportTarget alone.
void checkExportFolder(const std::string& targetPath);

// The first of `inputPaths` that `outputPath` names, by any spelling: the same file by device and
// inode where both exist (so dots, links and hard links are caught), else the same location once
// links and dots are resolved as far as they exist (platform::files::sameFile). A call that
// writes a file from files refuses such an output before any work, naming the input. Looks only.
std::optional<std::string> inputNamedByOutput(const std::string& outputPath,
                                              const std::vector<std::string>& inputPaths);

// The refusal of an export that would write no picture, as the linked video encoder refuses to
// finish such a movie: given before its file is made, so that an earlier export at the output
// is not replaced with a file that holds nothing to show.
inline constexpr const char* kNoPictureRefusal =
    "no picture was pushed: there is no video to finish";

// Puts the files in place together: checks every target again (checkExportTarget), names every
// file beside its target (ExportFile::prepareMove), and only then moves them, in order. Null
// entries are skipped. Throws PlatformError ("posix", naming the target); no file was moved
// then, unless a target changed between the check and its own move. A file not moved stays its
// object's, and goes with it.
void moveAllIntoPlace(const std::vector<ExportFile*>& files);

// "." + the last path component of `targetPath` without its extension + `infix` + `suffix`, in
// the folder of `targetPath`: the name an export's temporary file had before names were made
// unique ("/exports/clip.mov", ".encoding", ".mov" give "/exports/.clip.encoding.mov").
std::string fixedTemporaryPathBeside(const std::string& targetPath, const std::string& infix,
                                     const std::string& suffix);

// Removes the directory entry `path` when it is not a folder (a symbolic link goes itself, not
// what it names). Failures, also when nothing is there, are ignored.
void removeFile(const std::string& path) noexcept;

// The size in bytes of the regular file at `path`, or 0 when it cannot be read.
std::int64_t fileSizeOrZero(const std::string& path) noexcept;

}  // namespace platform::media
