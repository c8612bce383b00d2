// PlayerRegistry: the process's open live players by the id their editor gave them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "halvard/audio_playback/LiveAudioPlayer.h"

namespace halvard::audio_playback {

// Threads: any. The lock guards only the map; a replaced player is stopped after it is released.
//
//   PlayerRegistry::shared().set("editor-1", player);
//   auto player = PlayerRegistry::shared().get("editor-1");  // throws noPlayer
class PlayerRegistry {
 public:
  static PlayerRegistry& shared();

  // Stores the player; one stored under the id before is stopped.
  void set(const std::string& id, std::shared_ptr<LiveAudioPlayer> player);
  // Throws AudioPlaybackError::noPlayer.
  std::shared_ptr<LiveAudioPlayer> get(const std::string& id) const;
  // Removes the entry only if it holds this very player.
  void remove(const std::string& id, const LiveAudioPlayer* player);

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<LiveAudioPlayer>> players_;  // guarded by lock_
};

}  // namespace halvard::audio_playback
