// SpotlightSearchResult: how many matches a file-name search examined, and whether there were more.
#pragma once

#include <cstdint>
#include <string_view>

#include <native_bridge/JSType.h>
#include <platform/json/Encoder.h>

namespace halvard::spotlight {

struct SpotlightSearchResult {
  static constexpr std::string_view kTypeName = "SpotlightSearchResult";
  std::int64_t foundCount = 0;
  bool didHitLimit = false;

  friend bool operator==(const SpotlightSearchResult&, const SpotlightSearchResult&) = default;
  static native_bridge::JSType jsType();
};

// {"foundCount", "didHitLimit"}.
void encode(platform::json::Encoder& encoder, const SpotlightSearchResult& result);

}  // namespace halvard::spotlight
