#include "speech_nodes/SpeechModelFiles.h"

#include <vocalith/mossformer2/MossFormer2.h>

#include "speech_nodes/MossFormer2Model.h"
#include "speech_nodes/RemoveNoise.h"
#include "speech_nodes/RestoreSpeech.h"

namespace speech_nodes {

SpeechModelFiles::SpeechModelFiles(std::string folder, Layouts layouts,
                                   RestorationLoader loadRestoration)
    : folder_(std::move(folder)), layouts_(layouts), loadRestoration_(std::move(loadRestoration)) {}

audio_render::AudioGraph SpeechModelFiles::restoreSpeech(audio_chain::Hertz contentUpTo,
                                                         audio_chain::Level speech,
                                                         audio_chain::PauseGate gate) {
  std::shared_ptr<vocalith::tfrestormer::TFRestormer> model =
      loadRestoration_(path(kRestorationWeights), layouts_.restoration);
  return audio_render::AudioGraph::node(RestoreSpeech(std::move(model), contentUpTo, speech, gate));
}

audio_render::AudioGraph SpeechModelFiles::removeNoise() {
  auto model = std::make_shared<vocalith::mossformer2::MossFormer2>(path(kNoiseRemovalWeights),
                                                                    layouts_.noiseRemoval);
  return audio_render::AudioGraph::node(
      RemoveNoise(std::make_shared<MossFormer2Model>(std::move(model))));
}

}  // namespace speech_nodes
