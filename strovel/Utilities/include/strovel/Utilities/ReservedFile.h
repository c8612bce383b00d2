// ReservedFile: room on disk held for a file that is written later, so that a disk which fills
// up in the meantime still takes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include <platform/media/ExportFile.h>

namespace strovel {

// The room is a file beside the target that has no name (or, on a file system without unnamed
// files, a hidden name of its creator that a later reservation for the same target removes once
// the creator is gone), allocated on disk up to the reserved size. write() puts the content into
// that room and moves the file into place; the room left over goes back to the disk.
//
// Threads: every member from any thread; calls run one at a time.
//
//   ReservedFile room(folder / "metadata.json");
//   room.reserve(4096);        // before the disk can fill up; throws when it has no room left
//   room.write(bytes);         // later: into the room, then in place of metadata.json
class ReservedFile {
 public:
  explicit ReservedFile(std::filesystem::path target);
  ~ReservedFile() { release(); }
  ReservedFile(const ReservedFile&) = delete;
  ReservedFile& operator=(const ReservedFile&) = delete;

  // Grows the room to `bytes` (a smaller size keeps the room as it is). Throws std::system_error
  // (ENOSPC when the disk has no room for it) or platform::media::PlatformError when the folder
  // takes no file; the room reserved before stays.
  void reserve(std::uint64_t bytes);
  std::uint64_t reservedBytes() const;

  // Writes `bytes` into the room, forces them to disk and puts the file at the target in one
  // step, replacing a file there (a symbolic link there is replaced, never followed). Without a
  // room, or when the room cannot be used, the room goes back first and the file is written
  // beside the target and renamed into place. Either way a reader of the target sees the
  // previous file or the whole new one. Throws the write's error; afterwards nothing is held.
  void write(std::string_view bytes);

  // Gives the room back; nothing of it stays on disk.
  void release() noexcept;

 private:
  // REQUIRES: mutex_ held.
  void writeIntoRoomLocked(std::string_view bytes);

  const std::filesystem::path target_;
  mutable std::mutex mutex_;
  std::optional<platform::media::ExportFile> room_;  // guarded by mutex_
  std::uint64_t reserved_ = 0;                       // guarded by mutex_
};

}  // namespace strovel
