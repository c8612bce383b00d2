/*
 * Copies frames out of the shared samples and pads with zeros past their end; each reader keeps
 * only its own position.
 */
#include "halvard/audio_mixing/MemorySourceReader.h"

#include <algorithm>

namespace halvard::audio_mixing {

MemorySourceReader::MemorySourceReader(std::shared_ptr<const DecodedSamples> samples,
                                       int64_t position)
    : samples_(std::move(samples)), position_(std::max<int64_t>(position, 0)) {}

void MemorySourceReader::read(float* left, float* right, int64_t count) {
  if (count <= 0) return;
  const int64_t length = static_cast<int64_t>(samples_->left.size());
  // With 1000 frames and position 900, a count of 256 copies 100 and leaves 156 to zero. Past the
  // end this is 0, not negative. Only the left length is measured, so the right channel must be as
  // long.
  const int64_t available = position_ < length ? std::min(count, length - position_) : 0;
  if (available > 0) {
    std::copy_n(samples_->left.data() + position_, available, left);
    std::copy_n(samples_->right.data() + position_, available, right);
  }
  std::fill(left + available, left + count, 0.0f);
  std::fill(right + available, right + count, 0.0f);
  // Saturates rather than wraps for a reader that is read for ever.
  position_ = count > INT64_MAX - position_ ? INT64_MAX : position_ + count;
}

}  // namespace halvard::audio_mixing
