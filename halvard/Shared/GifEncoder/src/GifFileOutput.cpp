/*
 * Writes a span to the descriptor in a loop, since one system call may take only part of it.
 */
#include "gif_encoder/GifFileOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gif_encoder/GifEncoderError.h"

namespace halvard::gif {

void GifFileOutput::write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      throw GifEncoderError::writeFailed(std::strerror(errno));
    }
    // Without this check a call that accepts nothing would repeat forever.
    if (n == 0) throw GifEncoderError::writeFailed("the file accepted no more bytes");
    done += static_cast<size_t>(n);
  }
}

}  // namespace halvard::gif
