// ReadonlyFS and UnsafeReadWriteFS: every file access of the audio render, with its rules: files
// are created, written and removed only directly inside a folder ".../cache/audio-render",
// never through a symbolic link, and only part files that start with their magic are removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <audio_chain/PCMBuffer.h>
#include <platform/files/FileDescriptor.h>

namespace audio_render {

using platform::files::FileDescriptor;

// The folder names of the render cache folder rule, outermost first.
inline const std::vector<std::string> kRenderCacheFolder{"cache", "audio-render"};

struct ReadonlyFS {
  // False when the path itself is a symbolic link (to an existing file); otherwise whether its
  // folder, links resolved, ends with `names`.
  static bool isInFolder(const std::string& path, const std::vector<std::string>& names);
  // One file by device and inode when both exist, else equal resolved paths: the check of
  // platform::media::inputNamedByOutput, which every export makes.
  static bool isSameFile(const std::string& a, const std::string& b);
  // A read-only descriptor positioned after `head`; notAPartFile when the file starts otherwise.
  static FileDescriptor openForReading(const std::string& path, std::string_view head);
  // Absent when nothing is at the path (links followed).
  static std::optional<int64_t> fileSize(const std::string& path);
};

struct UnsafeReadWriteFS {
  static void makeFolderIfMissing(const std::string& folder);
  // Creates the part file with `magic`, or reopens one that starts with it, holding an
  // exclusive lock taken without waiting. outputNotInCache, partFileInUse, notAPartFile; a
  // PlatformError for any other failure. Nothing at the path is followed or replaced. A file it
  // made but could not give its magic (a full disk) is removed again; an empty file found there
  // (one that never got its magic) is given it.
  static FileDescriptor openPartFile(const std::string& path, std::string_view magic);
  // A file for `path` that is written first and appears at `path` only when whole (see
  // PendingFile). outputNotInCache, outputExists when a file is at the path already.
  static class PendingFile createPendingFile(const std::string& path);
  // Removes a ".part" file in the render cache folder that starts with `magic`.
  // outputNotInCache, notAPartFile, notDeleted.
  static void unlinkIfStartsWith(std::string_view magic, const std::string& path);
};

// A file being written for a path in the render cache folder: unnamed (O_TMPFILE) where the file
// system has them, else under a hidden temporary name beside the path. It appears at the path
// only through commit(), which never replaces a file; dropped before, it leaves nothing behind
// (an unnamed file also not when the process is killed).
class PendingFile {
 public:
  PendingFile(PendingFile&& other) noexcept
      : folder_(std::move(other.folder_)),
        file_(std::move(other.file_)),
        path_(std::move(other.path_)),
        name_(std::move(other.name_)),
        temporaryName_(std::exchange(other.temporaryName_, {})) {}
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  int fd() const noexcept { return file_.get(); }
  // Flushes the file to the disk and links it in at the path. outputExists when a file appeared
  // there meanwhile; a PlatformError for any other failure.
  void commit();

 private:
  friend struct UnsafeReadWriteFS;
  PendingFile(FileDescriptor folder, FileDescriptor file, std::string path, std::string name,
              std::string temporaryName)
      : folder_(std::move(folder)),
        file_(std::move(file)),
        path_(std::move(path)),
        name_(std::move(name)),
        temporaryName_(std::move(temporaryName)) {}

  FileDescriptor folder_;
  FileDescriptor file_;
  std::string path_;
  std::string name_;
  std::string temporaryName_;  // empty for an unnamed file, and once linked in
};

// Writes every byte, retrying on EINTR; throws the PlatformError of errno.
void writeAll(int fd, const void* data, size_t size, const std::string& path);

// The buffer's frames as left, right, left, right, ...
std::vector<float> interleaved(const audio_chain::PCMBuffer& buffer);

}  // namespace audio_render
