// AudioPlayback: the audioPlayback group: the editor's live sound, players opened per editor
// and driven by segments, transports, scrub moves and a volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSCallback.h>

#include <halvard/audio_mixing/AudioMixSegment.h>

#include "halvard/audio_playback/AudioPlaybackTypes.h"

namespace halvard::audio_playback {

struct AudioPlayback {
  AudioPlayback() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  // The effect's set-up: opens the player, reports `started`; returns the clean-up.
  static std::function<void()> watchAudioPlayer(
      const AudioPlayerOptions& options,
      const native_bridge::JSCallback<AudioPlayerEvent>& onEvent);
  // `order` is the call's place among the calls as they arrived (LiveAudioPlayer::nextCallOrder()
  // when it was read): an older segment list, volume or move that runs after a newer one changes
  // nothing. Without it the call counts as the newest. (Transports are ordered by their
  // generation.)
  // Builds the layout on a thread of its own and queues it. Throws AudioPlaybackError.
  static void setAudioPlayerSegments(const std::string& playerId,
                                     const std::vector<audio_mixing::AudioMixSegment>& segments,
                                     std::optional<uint64_t> order = std::nullopt);
  static void setAudioPlayerTransport(const std::string& playerId,
                                      const AudioPlayerTransport& transport,
                                      std::optional<uint64_t> order = std::nullopt);
  static void setAudioPlayerVolume(const std::string& playerId, double volume01,
                                   std::optional<uint64_t> order = std::nullopt);
  static void scrubAudioPlayer(const std::string& playerId, const AudioScrubPosition& position,
                               std::optional<uint64_t> order = std::nullopt);
  static double getHostTimeMs();
};

}  // namespace halvard::audio_playback
