// NonFiniteStrings: the strings that stand for infinities and NaN when a caller allows them.
//
//   WriteOptions out;
//   out.nonFiniteStrings = NonFiniteStrings{};  // writes "+infinity", "-infinity", "NaN"
#pragma once

#include <string>

namespace platform::json {

struct NonFiniteStrings {
  std::string positiveInfinity = "+infinity";
  std::string negativeInfinity = "-infinity";
  std::string nan = "NaN";
};

}  // namespace platform::json
