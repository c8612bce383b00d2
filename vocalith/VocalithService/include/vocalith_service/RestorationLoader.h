#pragma once
// RestorationLoader: the restoration model from its weights file, as the service builds it.

#include <cstdint>
#include <memory>
#include <string>

#include <vocalith/tfrestormer/TFRestormer.h>

namespace vocalith_service {

std::shared_ptr<vocalith::tfrestormer::TFRestormer> loadRestoration(const std::string& weights,
                                                                    uint64_t layout);

}  // namespace vocalith_service
