/*
 * Builds the restoration model from its weights path and layout digest and returns it under shared
 * ownership.
 */
#include "vocalith_service/RestorationLoader.h"

namespace vocalith_service {

std::shared_ptr<vocalith::tfrestormer::TFRestormer> loadRestoration(const std::string& weights,
                                                                    uint64_t layout) {
  return std::make_shared<vocalith::tfrestormer::TFRestormer>(weights, layout);
}

}  // namespace vocalith_service
