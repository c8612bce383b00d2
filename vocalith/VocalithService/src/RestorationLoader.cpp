#include "vocalith_service/RestorationLoader.h"

#include <vocalith/SpeechModelError.h>
#include <vocalith/Weights.h>

namespace vocalith_service {

std::shared_ptr<vocalith::tfrestormer::TFRestormer> loadRestoration(const std::string& weights,
                                                                    uint64_t layout) {
  // The file is checked as the network would check it; the network itself is not in this build.
  vocalith::Weights checked(weights, layout,
                            [](const std::string&, const platform::arrays::Array& a) { return a; });
  throw vocalith::SpeechModelError::mlx("[TF-Restormer] the restoration network is not built in");
}

}  // namespace vocalith_service
