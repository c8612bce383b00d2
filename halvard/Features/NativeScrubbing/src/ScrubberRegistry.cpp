/*
 * Maps ids to shared scrubbers under one lock, stopping a scrubber when another takes its id.
 */
#include <halvard/native_scrubbing/ScrubberRegistry.h>

namespace halvard::native_scrubbing {

void ScrubberRegistry::set(const std::string& id, std::shared_ptr<NativeVideoScrubber> scrubber) {
  std::lock_guard guard(lock_);
  auto& entry = scrubbers_[id];
  if (entry) entry->stop();
  entry = std::move(scrubber);
}

// Comparing the pointer keeps a late removal by a replaced scrubber from dropping its successor
// under the same id. Removal does not call stop.
void ScrubberRegistry::remove(const std::string& id, const NativeVideoScrubber* scrubber) {
  std::lock_guard guard(lock_);
  const auto it = scrubbers_.find(id);
  if (it != scrubbers_.end() && it->second.get() == scrubber) scrubbers_.erase(it);
}

std::shared_ptr<NativeVideoScrubber> ScrubberRegistry::get(const std::string& id) const {
  std::lock_guard guard(lock_);
  const auto it = scrubbers_.find(id);
  return it == scrubbers_.end() ? nullptr : it->second;
}

}  // namespace halvard::native_scrubbing
