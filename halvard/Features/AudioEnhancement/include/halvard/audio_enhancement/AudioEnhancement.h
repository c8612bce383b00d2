// AudioEnhancement: the audioEnhancement group: a take through a processor list into the
// processed copy the editor plays, the state of such a render, and what `keep` would keep.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <audio_render/AudioProcessor.h>
#include <audio_render/RenderState.h>
#include <halvard/geometry/TimeSpan.h>
#include <native_bridge/AbortSignal.h>
#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSCallback.h>

namespace halvard::audio_enhancement {

// Holds no state between calls; every call builds its own render or classifier.
struct AudioEnhancement {
  AudioEnhancement() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  static audio_render::RenderState render(
      const std::string& inputPath, const std::string& outputPath,
      const std::vector<audio_render::AudioProcessor>& processors,
      const std::optional<native_bridge::JSCallback<double>>& onProgress,
      const std::optional<native_bridge::AbortSignal>& signal);
  static audio_render::RenderState renderState(const std::string& inputPath,
                                               const std::string& outputPath);
  static std::vector<geometry::TimeSpan> classifySound(
      const std::string& inputPath, const std::vector<audio_render::AudioProcessor>& processors,
      const audio_render::KeptSounds& sounds);
};

}  // namespace halvard::audio_enhancement

template <>
struct native_bridge::JSTypeOf<audio_render::AudioProcessor> {
  static native_bridge::JSType get() { return audio_render::AudioProcessor::jsType(); }
};
