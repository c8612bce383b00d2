// ScrubberRegistry: the open scrubbers of the process by the id their renderer chose, shared by
// every connection.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <halvard/native_scrubbing/NativeVideoScrubber.h>

namespace halvard::native_scrubbing {

// Thread-safe; the lock is held for map operations only (and the stop of a replaced scrubber,
// which does not wait).
class ScrubberRegistry {
 public:
  // Stores the scrubber under the id, stopping the one stored there before.
  void set(const std::string& id, std::shared_ptr<NativeVideoScrubber> scrubber);
  // Removes the entry only when it holds this very scrubber.
  void remove(const std::string& id, const NativeVideoScrubber* scrubber);
  std::shared_ptr<NativeVideoScrubber> get(const std::string& id) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<NativeVideoScrubber>> scrubbers_;  // guarded by lock_
};

}  // namespace halvard::native_scrubbing
