// seg(): one segment of a mix in a single call, as the mix tests write them.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <halvard/audio_mixing/AudioMixSegment.h>

namespace halvard::audio_mixing::mix_segments {

inline AudioMixSegment seg(std::string path, AudioMixTrack track, double fromMs,
                           std::optional<double> toMs, double insertAtMs, double speed = 1,
                           double volume = 1, std::optional<double> repeatUntilMs = std::nullopt) {
  return {std::move(path), track, fromMs, toMs, insertAtMs, speed, volume, repeatUntilMs};
}

}  // namespace halvard::audio_mixing::mix_segments
