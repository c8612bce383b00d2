// The layout digests of the published weights files.
#include <vocalith/mossformer2/Masker.h>

#include "vocalith_service/AudioEnhancement.h"

namespace vocalith_service {

namespace {
// The restoration weights file's digest, as the network's loader states it.
constexpr uint64_t kRestorationLayout = 0;
}  // namespace

speech_nodes::SpeechModelFiles::Layouts expectedLayouts() {
  return {vocalith::mossformer2::Masker::kLayout, kRestorationLayout};
}

}  // namespace vocalith_service
