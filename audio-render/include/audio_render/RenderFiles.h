// ReadonlyFS and UnsafeReadWriteFS: every file access of the audio render, with its rules: files
// are created, written and removed only directly inside a folder ".../cache/audio-render",
// never through a symbolic link, and only part files that start with their magic are removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  // One file by device and inode when both exist, else equal resolved paths.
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
  // PlatformError for any other failure. Nothing at the path is followed or replaced.
  static FileDescriptor openPartFile(const std::string& path, std::string_view magic);
  // Creates the file exclusively (never a link followed or a file replaced) and answers its
  // write descriptor. outputNotInCache, outputExists.
  static FileDescriptor createFileIfMissing(const std::string& path);
  // Removes a ".part" file in the render cache folder that starts with `magic`.
  // outputNotInCache, notAPartFile, notDeleted.
  static void unlinkIfStartsWith(std::string_view magic, const std::string& path);
};

// Writes every byte, retrying on EINTR; throws the PlatformError of errno.
void writeAll(int fd, const void* data, size_t size, const std::string& path);

// The buffer's frames as left, right, left, right, ...
std::vector<float> interleaved(const audio_chain::PCMBuffer& buffer);

}  // namespace audio_render
