// RecorderAbortMode: the two ways in which a recorder can give up a recording.
#pragma once

#include <string_view>

namespace strovel {

enum class RecorderAbortMode {
  // The capture was stopped from outside: end the recording cleanly and announce the error on
  // standard output.
  stopped,
  // The recorder failed: stop the recording and end the process with the error record.
  failed,
};

// The case name, as log metadata writes it.
constexpr std::string_view caseName(RecorderAbortMode mode) {
  return mode == RecorderAbortMode::stopped ? "stopped" : "failed";
}

}  // namespace strovel
