/*
 * Turns a request for a speech node into a graph node around a network obtained from SharedModels.
 * The network may be shared between renders, while each call builds its own node, because the
 * nodes hold the state of one take.
 */
#include "speech_nodes/SpeechModelFiles.h"

#include <vocalith/mossformer2/MossFormer2.h>

#include "speech_nodes/MossFormer2Model.h"
#include "speech_nodes/RemoveNoise.h"
#include "speech_nodes/RestoreSpeech.h"
#include "speech_nodes/SharedModels.h"

namespace speech_nodes {

SpeechModelFiles::SpeechModelFiles(std::string folder, Layouts layouts,
                                   RestorationLoader loadRestoration)
    : folder_(std::move(folder)), layouts_(layouts), loadRestoration_(std::move(loadRestoration)) {}

audio_render::AudioGraph SpeechModelFiles::restoreSpeech(audio_chain::Hertz contentUpTo,
                                                         audio_chain::Level speech,
                                                         audio_chain::PauseGate gate) {
  const std::string weights = path(kRestorationWeights);
  // The kind string is part of the sharing key, and get casts the stored pointer without a check,
  // so one kind must always go with one model type.
  auto model = SharedModels::shared().get<vocalith::tfrestormer::TFRestormer>(
      "restoration", weights, layouts_.restoration,
      [&] { return loadRestoration_(weights, layouts_.restoration); });
  return audio_render::AudioGraph::node(RestoreSpeech(std::move(model), contentUpTo, speech, gate));
}

audio_render::AudioGraph SpeechModelFiles::removeNoise() {
  const std::string weights = path(kNoiseRemovalWeights);
  // The loader captures by reference, which holds because get runs it, if at all, before
  // returning.
  auto model = SharedModels::shared().get<vocalith::mossformer2::MossFormer2>(
      "noise removal", weights, layouts_.noiseRemoval, [&] {
        return std::make_shared<vocalith::mossformer2::MossFormer2>(weights, layouts_.noiseRemoval);
      });
  return audio_render::AudioGraph::node(
      RemoveNoise(std::make_shared<MossFormer2Model>(std::move(model))));
}

}  // namespace speech_nodes
