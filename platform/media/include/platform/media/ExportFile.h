// ExportFile: the file an export writes, beside its target, put in place only when complete;
// and the helpers around it.
//
//   ExportFile file = ExportFile::createBeside("/exports/clip.mp4", ".encoding", ".mp4");
//   ... write through file.descriptor() ...
//   file.moveIntoPlace();  // or let it go: nothing is left beside the target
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
#include <string>

namespace platform::media {

// 12 random lowercase letters and digits for a temporary file's name, from getrandom(2).
// Throws PlatformError ("posix") when the system has no randomness to give.
std::string randomFileLetters();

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
