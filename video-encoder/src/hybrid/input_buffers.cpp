/*
 * Reuses the buffer returned last, allocates a zeroed one outside the lock when none is free, and
 * drops a returned buffer whose size differs from frame_bytes_.
 */
#include "hybrid/input_buffers.h"

#include <utility>

namespace video_encoder::hybrid {

std::vector<uint8_t> InputBuffers::take() {
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      std::vector<uint8_t> buffer = std::move(free_.back());
      free_.pop_back();
      return buffer;
    }
  }
  return std::vector<uint8_t>(frame_bytes_);
}

void InputBuffers::give_back(std::vector<uint8_t> buffer) {
  if (buffer.size() != frame_bytes_) return;
  std::lock_guard lock(mutex_);
  free_.push_back(std::move(buffer));
}

}  // namespace video_encoder::hybrid
