/*
 * Describes one search outcome to JavaScript twice: jsType() declares the structure and encode()
 * writes the JSON value. Nothing here ties the two together but the key strings, so a field that
 * is added or renamed in one has to change in the other as well.
 */
#include "halvard/spotlight/SpotlightSearchResult.h"

namespace halvard::spotlight {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

JSType SpotlightSearchResult::jsType() {
  return JSType::named("SpotlightSearchResult", [] {
    return JSTypeDefinition::structure(
        StructureDefinition{"SpotlightSearchResult",
                            std::nullopt,
                            {
                                FieldDescriptor{"foundCount", JSType::number(), std::nullopt},
                                FieldDescriptor{"didHitLimit", JSType::boolean(),
                                                "Spotlight had more matches than `limit`."},
                            }});
  });
}

void encode(platform::json::Encoder& encoder, const SpotlightSearchResult& result) {
  auto c = encoder.container();
  c.encode("foundCount", result.foundCount);
  c.encode("didHitLimit", result.didHitLimit);
}

}  // namespace halvard::spotlight
