// kProgramVersion: the recorder program's version, the one "metadata.json" names by default.
#pragma once

#include <string_view>

namespace strovel {

inline constexpr std::string_view kProgramVersion = "2.7.0+tq.5";

}  // namespace strovel
