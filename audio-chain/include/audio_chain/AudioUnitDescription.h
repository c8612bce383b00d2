// AudioUnitDescription: what names an effect unit: type, subtype and maker codes, with flags.
#pragma once

#include <cstdint>

namespace audio_chain {

struct AudioUnitDescription {
  uint32_t type = 0;
  uint32_t subtype = 0;
  uint32_t manufacturer = 0;
  uint32_t flags = 0;
  uint32_t flagsMask = 0;

  // Two descriptions name the same unit when type, subtype and maker agree; flags don't count.
  friend bool operator==(const AudioUnitDescription& a, const AudioUnitDescription& b) {
    return a.type == b.type && a.subtype == b.subtype && a.manufacturer == b.manufacturer;
  }
};

}  // namespace audio_chain
