// MatteMemory: the person mattes of the frames a camera scrubber used last, at most 180, the
// least recently used going first.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace halvard::native_scrubbing {

// Thread-safe; no other lock is taken while its own is held.
class MatteMemory {
 public:
  static constexpr std::int64_t kCapacity = 180;

  // The matte of the frame, now the most recently used; none when it is not kept.
  std::optional<std::vector<std::uint8_t>> get(std::int64_t frameIndex);
  // Keeps the matte (replacing one kept for the frame) as the most recently used, then lets the
  // least recently used go while more than kCapacity are kept.
  void set(std::int64_t frameIndex, std::vector<std::uint8_t> matte);
  bool contains(std::int64_t frameIndex) const;
  std::size_t size() const;

 private:
  struct Entry {
    std::vector<std::uint8_t> matte;
    std::int64_t lastUse = 0;
  };
  mutable std::mutex lock_;
  std::map<std::int64_t, Entry> mattes_;  // guarded by lock_
  std::int64_t useCounter_ = 0;           // guarded by lock_
};

}  // namespace halvard::native_scrubbing
