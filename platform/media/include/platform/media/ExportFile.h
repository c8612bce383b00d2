// ExportFile: the files of an export: a temporary file of its own beside the target, removed on
// failure and put in place at the end.
//
//   std::string temporary = createTemporaryFileBeside("/exports/clip.mp4", ".encoding", ".mp4");
//   // temporary is "/exports/.clip.encoding-<12 random letters and digits>.mp4", empty, ours
//   ... write it ...
//   moveIntoPlace(temporary, "/exports/clip.mp4");  // or removeFile(temporary) on failure
#pragma once

#include <cstdint>
#include <string>

namespace platform::media {

// "." + the last path component of `targetPath` without its extension + `infix` + `suffix`, in
// the folder of `targetPath`: the name an export's temporary file had before names were made
// unique ("/exports/clip.mov", ".encoding", ".mov" give "/exports/.clip.encoding.mov").
std::string fixedTemporaryPathBeside(const std::string& targetPath, const std::string& infix,
                                     const std::string& suffix);

// Creates a new empty file (mode 0644) beside `targetPath`, named as fixedTemporaryPathBeside
// gives with "-" and 12 random letters and digits before `suffix`, with
// O_CREAT|O_EXCL|O_NOFOLLOW, so that it never is a file or link that was there before, and
// returns its path. Two calls never give the same file while the first exists. Throws
// PlatformError ("posix") when the folder does not take it.
std::string createTemporaryFileBeside(const std::string& targetPath, const std::string& infix,
                                      const std::string& suffix);

// Removes the directory entry `path` when it is not a folder (a symbolic link goes itself, not
// what it names). Failures, also when nothing is there, are ignored.
void removeFile(const std::string& path) noexcept;

// Renames `from` to `to` in one step, replacing a file at `to`. Throws PlatformError ("posix")
// on failure, with `to` in its description; `from` then stays.
void moveIntoPlace(const std::string& from, const std::string& to);

// The size in bytes of the regular file at `path`, or 0 when it cannot be read.
std::int64_t fileSizeOrZero(const std::string& path) noexcept;

}  // namespace platform::media
