// The layout digests of the published weights files.
#include <vocalith/mossformer2/Masker.h>
#include <vocalith/tfrestormer/Network.h>

#include "vocalith_service/AudioEnhancement.h"

namespace vocalith_service {

speech_nodes::SpeechModelFiles::Layouts expectedLayouts() {
  return {vocalith::mossformer2::Masker::kLayout, vocalith::tfrestormer::Network::kLayout};
}

}  // namespace vocalith_service
