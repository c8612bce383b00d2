// ChunkFlicker: steadies the mattes of one chunk of 30 frames over time as a sweep lane delivers
// them, from the lane's own mattes of up to two frames on either side.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <halvard/person_matte/FrameRange.h>

namespace halvard::native_scrubbing {

// Used by one lane at a time; no lock.
class ChunkFlicker {
 public:
  explicit ChunkFlicker(person_matte::FrameRange frames) : frames_(frames) {}

  // A frame of the lane's segment (the chunk widened by two frames each side), in ascending
  // order: frame i - 2 is filtered now, and frames below i - 4 are let go.
  void add(std::int64_t frameIndex, std::vector<std::uint8_t> matte,
           std::vector<std::uint8_t> guide);
  // Filters the frames not yet filtered and answers the chunk's mattes in frame order. Throws
  // std::runtime_error when a frame of the chunk never arrived.
  std::vector<std::vector<std::uint8_t>> finish();

  const person_matte::FrameRange& frames() const { return frames_; }

 private:
  void filter(std::int64_t frameIndex);

  person_matte::FrameRange frames_;
  // The last frames received (matte, guide), at most five.
  std::map<std::int64_t, std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> window_;
  std::map<std::int64_t, std::vector<std::uint8_t>> output_;
};

}  // namespace halvard::native_scrubbing
