// Spotlight: the spotlight group: files found by name under the home folder.
#pragma once

#include <cstdint>
#include <string>

#include <halvard/spotlight/SpotlightSearch.h>
#include <halvard/spotlight/SpotlightSearchResult.h>
#include <native_bridge/GroupDescriptor.h>

namespace halvard::spotlight {

struct Spotlight {
  Spotlight() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  // Searches $HOME. Throws SpotlightError.
  static SpotlightSearchResult searchFileNames(const std::string& namePattern, std::int64_t limit,
                                               SpotlightSearch::OnPath onPath);
};

}  // namespace halvard::spotlight
