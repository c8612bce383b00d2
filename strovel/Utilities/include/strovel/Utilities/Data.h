// Data: shared byte strings.
#pragma once

#include <string_view>

namespace strovel {

struct Data {
  // The one byte 10 (line feed) that ends each JSON line and each standard-error record.
  static constexpr std::string_view newline{"\n", 1};
};

}  // namespace strovel
