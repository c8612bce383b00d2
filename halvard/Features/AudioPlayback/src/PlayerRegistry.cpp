/*
 * Maps ids to live players for the whole process, behind one lock. Stopping or releasing a player
 * happens after the lock is given up, so slow teardown does not hold up other lookups.
 */
#include "halvard/audio_playback/PlayerRegistry.h"

#include "halvard/audio_playback/AudioPlaybackError.h"

namespace halvard::audio_playback {

PlayerRegistry& PlayerRegistry::shared() {
  static PlayerRegistry* registry = new PlayerRegistry();  // lives for the process
  return *registry;
}

void PlayerRegistry::set(const std::string& id, std::shared_ptr<LiveAudioPlayer> player) {
  std::shared_ptr<LiveAudioPlayer> replaced;
  {
    std::lock_guard guard(lock_);
    // A new id gets an empty slot, which leaves nothing to stop below.
    auto& slot = players_[id];
    replaced = std::move(slot);
    slot = std::move(player);
  }
  if (replaced) replaced->stop();
}

std::shared_ptr<LiveAudioPlayer> PlayerRegistry::get(const std::string& id) const {
  std::lock_guard guard(lock_);
  auto found = players_.find(id);
  if (found == players_.end()) throw AudioPlaybackError::noPlayer(id);
  return found->second;
}

// Does nothing if the id now belongs to another player, so a late removal cannot take out a
// replacement.
void PlayerRegistry::remove(const std::string& id, const LiveAudioPlayer* player) {
  std::shared_ptr<LiveAudioPlayer> removed;
  {
    std::lock_guard guard(lock_);
    auto found = players_.find(id);
    if (found == players_.end() || found->second.get() != player) return;
    removed = std::move(found->second);
    players_.erase(found);
  }
  // The player is released here, outside the lock.
}

}  // namespace halvard::audio_playback
