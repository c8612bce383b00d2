// DiscoveryUpdate: the document `strovel discover` prints: what can be recorded right now.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <platform/json/Encoder.h>
#include <platform/json/Value.h>

namespace strovel {

// JSON: {"strovel":true,"externalDevicesError":...,"externalDevices":[...],"cameras":[...],
// "microphones":[...],"displays":[...]}; "externalDevicesError" only when present. The lists
// hold the encoded device records.
struct DiscoveryUpdate {
  std::optional<std::string> externalDevicesError;
  platform::json::Array externalDevices;
  platform::json::Array cameras;
  platform::json::Array microphones;
  platform::json::Array displays;
};

void encode(platform::json::Encoder& encoder, const DiscoveryUpdate& value);

}  // namespace strovel
