// Silence: the silence group: where an audio file is quiet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <native_bridge/GroupDescriptor.h>

#include "halvard/silence/SilenceChunk.h"

namespace halvard::silence {

struct Silence {
  Silence() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  // Checks the options (SilenceError), then reads the first channel of the first audio track on
  // a thread of its own. An abort of the call's task ends it with a cancellation error.
  static std::vector<SilenceChunk> detectSilence(const std::string& path, double thresholdRatio01,
                                                 std::int64_t minSilenceDurationMs,
                                                 std::int64_t windowSizeMs);
};

}  // namespace halvard::silence
