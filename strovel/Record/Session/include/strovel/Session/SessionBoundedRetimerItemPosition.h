// SessionBoundedRetimerItemPosition: whether an item the retimer emits is the session's first.
#pragma once

#include <string_view>

namespace strovel {

enum class SessionBoundedRetimerItemPosition { first = 1, subsequent };

constexpr std::string_view caseName(SessionBoundedRetimerItemPosition position) {
  return position == SessionBoundedRetimerItemPosition::first ? "first" : "subsequent";
}

}  // namespace strovel
