// DiscoveryUpdate: the document `strovel discover` prints: what can be recorded right now.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <platform/json/Encoder.h>
#include <strovel/Discover/DeviceDiscovery.h>
#include <strovel/Discover/DisplayDiscovery.h>

namespace strovel {

// An attached phone or tablet as the document shows it.
struct DiscoveredExternalDevice {
  enum class Availability { available, tapTrustOnDevice, reconnectCable };
  std::string name;
  std::string deviceID;
  std::optional<std::string> modelID;
  Availability availability = Availability::available;
  std::optional<std::string> finish;  // the finish's raw value
  std::optional<std::string> modelMarketingName;
  std::optional<std::string> modelFinishMarketingName;
};

// JSON: {"strovel":true,"externalDevicesError":...,"externalDevices":[...],"cameras":[...],
// "microphones":[...],"displays":[...]}; "externalDevicesError" only when present.
struct DiscoveryUpdate {
  std::optional<std::string> externalDevicesError;
  std::vector<DiscoveredExternalDevice> externalDevices;
  std::vector<DeviceDiscovery::VideoDevice> cameras;
  std::vector<DeviceDiscovery::AudioDevice> microphones;
  std::vector<DisplayDiscovery::Display> displays;
};

// "available", "tapTrustOnDevice", "reconnectCable".
std::string_view rawValue(DiscoveredExternalDevice::Availability availability);

void encode(platform::json::Encoder& encoder, const DiscoveredExternalDevice& value);
void encode(platform::json::Encoder& encoder, const DiscoveryUpdate& value);

}  // namespace strovel
