// hybrid::InputBuffers: the packed frame buffers of one export, taken for each frame pushed and
// given back once a side's encoder has copied the frame, so that a frame does not cost fresh
// pages (a 1080p frame is 3 MB: the allocator maps and unmaps blocks that size anew each time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace video_encoder::hybrid {

class InputBuffers {
 public:
  explicit InputBuffers(size_t frame_bytes) : frame_bytes_(frame_bytes) {}

  // A buffer of frame_bytes bytes, its contents left over from an earlier frame.
  std::vector<uint8_t> take();
  // Keeps a buffer of frame_bytes for the next take(); any other is freed. The buffers kept are
  // never more than were out at once.
  void give_back(std::vector<uint8_t> buffer);

 private:
  const size_t frame_bytes_;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> free_;  // guarded by mutex_
};

}  // namespace video_encoder::hybrid
