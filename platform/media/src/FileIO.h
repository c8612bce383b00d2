// FileIO: a custom AVIOContext reading a movie or audio file through a descriptor that
// platform/files opened, so a FIFO or a device named as a media file is refused at once instead
// of blocking the demuxer or feeding it without end. Internal.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files/FileDescriptor.h"

struct AVIOContext;

namespace platform::media::detail {

// Used from one demuxing thread at a time.
class FileIO {
 public:
  // Opens the regular file at `path`. Throws PlatformError ("posix": "<path>: <reason>").
  explicit FileIO(const std::string& path);
  ~FileIO();
  FileIO(const FileIO&) = delete;
  FileIO& operator=(const FileIO&) = delete;

  AVIOContext* context() const { return context_; }

 private:
  static int readPacket(void* opaque, uint8_t* buffer, int size);
  static int64_t seek(void* opaque, int64_t offset, int whence);

  files::FileDescriptor file_;
  AVIOContext* context_ = nullptr;
};

}  // namespace platform::media::detail
