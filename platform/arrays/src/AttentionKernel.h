#pragma once
// The kernel library's attention kernel ("tfr_attn"): softmax attention of query rows over keys
// and values laid out by a launch's geometry, within a band and with rotary positions if asked.

#include <string>
#include <vector>

#include "KernelLibrary.h"

namespace platform::arrays::detail {

// The outputs of one launch, or none with `why` set to the failure.
std::vector<Array> attentionKernel(const KernelLaunch& launch, std::string& why);

}  // namespace platform::arrays::detail
