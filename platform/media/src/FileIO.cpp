/*
 * Feeds FFmpeg's demuxer from a file descriptor through two static callbacks. The constructor
 * opens the file first and then builds the context, which hands `this` back to the callbacks as
 * their opaque pointer. Both callbacks share the descriptor's one file position and report failure
 * as negative AVERROR codes.
 */
#include "FileIO.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "LibAv.h"
#include "platform/files/FileError.h"
#include "platform/files/OpenFile.h"
#include "platform/media/PlatformError.h"

namespace platform::media::detail {
namespace {
// The buffer of FFmpeg's own file protocol.
constexpr int kBufferSize = 32 * 1024;
}  // namespace

FileIO::FileIO(const std::string& path) {
  try {
    file_ = files::openRegularFile(path);
  } catch (const files::FileError& error) {
    throw PlatformError("posix", error.code(), path + ": " + error.what());
  }
  context_ = makeReadContext(kBufferSize, this, &FileIO::readPacket, &FileIO::seek);
}

FileIO::~FileIO() { freeReadContext(context_); }

int FileIO::readPacket(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<FileIO*>(opaque);
  for (;;) {
    const ssize_t n = ::read(self->file_.get(), buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    // read() marks the end with 0, which FFmpeg expects as AVERROR_EOF.
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t FileIO::seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<FileIO*>(opaque);
  // FFmpeg may OR this flag into whence, and lseek would refuse the combined value.
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    return ::fstat(self->file_.get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(self->file_.get(), static_cast<off_t>(offset), whence);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

}  // namespace platform::media::detail
