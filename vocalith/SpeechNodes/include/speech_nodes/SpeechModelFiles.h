#pragma once
// SpeechModelFiles: the speech-model nodes of the model files folder: each request answers the
// network of the folder's weights file as a graph node, loaded once for every render of the
// process that uses it at the same time (SharedModels).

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

  // The restoration model of "tf-restormer.safetensors" in a new RestoreSpeech node.
  audio_render::AudioGraph restoreSpeech(audio_chain::Hertz contentUpTo, audio_chain::Level speech,
                                         audio_chain::PauseGate gate) override;
  // The noise-removal model of "MossFormer2_SE_48K_float16.safetensors" in a new RemoveNoise
  // node.
  audio_render::AudioGraph removeNoise() override;

 private:
  std::string path(const char* name) const { return folder_ + "/" + name; }

  std::string folder_;
  Layouts layouts_;
  RestorationLoader loadRestoration_;
};

}  // namespace speech_nodes
