// The recorder program's version, the one "metadata.json" names by default, for each build.
#pragma once

#include <string_view>

#include <strovel/Configuration/BuildVariant.h>

namespace strovel {

inline constexpr std::string_view kProgramVersion = "2.7.0+tq.5";
// The version of the older build, strovel-compat.
inline constexpr std::string_view kOlderProgramVersion = "1.10.1";

// The running build's version.
inline std::string_view programVersion() {
  return isOlderBuild() ? kOlderProgramVersion : kProgramVersion;
}

}  // namespace strovel
