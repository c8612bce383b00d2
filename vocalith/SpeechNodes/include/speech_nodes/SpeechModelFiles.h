#pragma once
// SpeechModelFiles: the speech-model nodes of the model files folder: each request loads its
// network from the folder's weights file and answers it as a graph node.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <audio_render/Render.h>
#include <vocalith/tfrestormer/TFRestormer.h>

namespace speech_nodes {

class SpeechModelFiles : public audio_render::SpeechModelNodes {
 public:
  static constexpr const char* kKernelLibrary = "mlx.metallib";
  static constexpr const char* kRestorationWeights = "tf-restormer.safetensors";
  static constexpr const char* kNoiseRemovalWeights = "MossFormer2_SE_48K_float16.safetensors";

  // The layout digests the two weights files must have.
  struct Layouts {
    uint64_t noiseRemoval;
    uint64_t restoration;
  };
  // Loads the restoration model from a weights file with the given layout digest.
  using RestorationLoader = std::function<std::shared_ptr<vocalith::tfrestormer::TFRestormer>(
      const std::string& weights, uint64_t layout)>;

  SpeechModelFiles(std::string folder, Layouts layouts, RestorationLoader loadRestoration);

  const std::string& folder() const { return folder_; }

  // A new restoration model from "tf-restormer.safetensors" in a RestoreSpeech node.
  audio_render::AudioGraph restoreSpeech(audio_chain::Hertz contentUpTo, audio_chain::Level speech,
                                         audio_chain::PauseGate gate) override;
  // A new noise-removal model from "MossFormer2_SE_48K_float16.safetensors" in a RemoveNoise
  // node.
  audio_render::AudioGraph removeNoise() override;

 private:
  std::string path(const char* name) const { return folder_ + "/" + name; }

  std::string folder_;
  Layouts layouts_;
  RestorationLoader loadRestoration_;
};

}  // namespace speech_nodes
