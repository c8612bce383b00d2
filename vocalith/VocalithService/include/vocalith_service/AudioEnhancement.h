#pragma once
// AudioEnhancement: vocalith's audioEnhancement group: halvard's render, given the speech-model
// nodes of the model files folder.

#include <optional>
#include <string>
#include <vector>

#include <audio_render/AudioProcessor.h>
#include <audio_render/RenderState.h>
#include <native_bridge/AbortSignal.h>
#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSCallback.h>
#include <speech_nodes/SpeechModelFiles.h>

namespace vocalith_service {

// The layout digests this build expects of the two weights files (one definition per program:
// the shipped one or the test build's).
speech_nodes::SpeechModelFiles::Layouts expectedLayouts();

// Holds no state between calls.
struct AudioEnhancement {
  AudioEnhancement() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  // Finds the model files folder first (so even a chain without networks needs it), then renders
  // as halvard does with the speech-model nodes.
  static audio_render::RenderState render(
      const std::string& inputPath, const std::string& outputPath,
      const std::vector<audio_render::AudioProcessor>& processors,
      const std::optional<native_bridge::JSCallback<double>>& onProgress,
      const std::optional<native_bridge::AbortSignal>& signal);
};

}  // namespace vocalith_service

template <>
struct native_bridge::JSTypeOf<audio_render::AudioProcessor> {
  static native_bridge::JSType get() { return audio_render::AudioProcessor::jsType(); }
};
