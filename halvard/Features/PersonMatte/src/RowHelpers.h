// rowHelperCount: how many helper threads an image pass of the person matte keeps beside its
// caller (platform::media::RowWorkers): up to four threads in all. Internal.
#pragma once

#include <algorithm>
#include <thread>

namespace halvard::person_matte::detail {

inline int rowHelperCount() {
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4) - 1;
}

}  // namespace halvard::person_matte::detail
