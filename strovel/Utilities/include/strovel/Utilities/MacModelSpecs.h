// MacModelSpecs: whether the machine is a MacBook of the T2 or Apple silicon generations, from
// its model identifier ("MacBookPro15,1", "Mac14,2").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace strovel {

struct MacModelSpecs {
  // The machine's model identifier (getModelIdentifier()), held once found.
  static std::optional<std::string> getModelIdentifier();
  // isT2MacBook(getModelIdentifier()).
  static bool isT2MacBook();
  // MacBookAir from major 8 and MacBookPro from major 15 (an empty or unparsable major counts
  // as one of them); MacN,M identifiers by the table of such models; false without an
  // identifier.
  static bool isT2MacBook(const std::optional<std::string>& modelIdentifier);
};

}  // namespace strovel
