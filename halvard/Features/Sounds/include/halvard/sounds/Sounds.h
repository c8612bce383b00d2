// Sounds: the sounds group: short audio files played to their end on the sound output.
#pragma once

#include <string>

#include <native_bridge/GroupDescriptor.h>

namespace halvard::sounds {

struct Sounds {
  Sounds() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  // Decodes the file (mixed to one channel at its own rate), scales it by volume01 clamped to
  // 0...1 and plays it on a thread of its own, returning once it has been played; a cancelled
  // call stops the sound and returns normally. Throws MediaError for a file that is not audio,
  // SoundsError "Could not play <path>" when the sound cannot start (no sound server) or fails.
  static void playSound(const std::string& path, double volume01);

  // Sounds longer than this are not short sounds and are refused.
  static constexpr double kMaxDurationSeconds = 600;
};

}  // namespace halvard::sounds
