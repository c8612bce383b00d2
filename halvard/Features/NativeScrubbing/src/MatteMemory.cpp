/*
 * Keeps mattes by frame index under one lock and evicts the least recently used beyond kCapacity.
 * get() and set() stamp an entry as used; contains() and size() leave its age alone.
 */
#include <halvard/native_scrubbing/MatteMemory.h>

namespace halvard::native_scrubbing {

std::optional<std::vector<std::uint8_t>> MatteMemory::get(std::int64_t frameIndex) {
  std::lock_guard guard(lock_);
  const auto it = mattes_.find(frameIndex);
  if (it == mattes_.end()) return std::nullopt;
  it->second.lastUse = ++useCounter_;
  return it->second.matte;
}

void MatteMemory::set(std::int64_t frameIndex, std::vector<std::uint8_t> matte) {
  std::lock_guard guard(lock_);
  mattes_[frameIndex] = Entry{std::move(matte), ++useCounter_};
  while (static_cast<std::int64_t>(mattes_.size()) > kCapacity) {
    auto oldest = mattes_.begin();
    for (auto it = mattes_.begin(); it != mattes_.end(); ++it) {
      // Stamps are unique: of entries stamped 7, 3 and 9, the 3 goes, and the matte just set is
      // the newest.
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    mattes_.erase(oldest);
  }
}

bool MatteMemory::contains(std::int64_t frameIndex) const {
  std::lock_guard guard(lock_);
  return mattes_.count(frameIndex) != 0;
}

std::size_t MatteMemory::size() const {
  std::lock_guard guard(lock_);
  return mattes_.size();
}

}  // namespace halvard::native_scrubbing
