// DiscoveryUpdate: the document `strovel discover` prints: what can be recorded right now.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <Tarnwell/ExternalDeviceDiscovery.h>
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

// The kit's list as the document shows it, in its order: available devices as "available",
// unpaired ones as "tapTrustOnDevice", paired ones that need their cable plugged in again as
// "reconnectCable"; devices in any other state are left out. The model keys come only with a
// model, the finish's name only with both.
std::vector<DiscoveredExternalDevice> discoveredExternalDevices(
    const tarnwell::ExternalDeviceDiscovery::List& list);

// "available", "tapTrustOnDevice", "reconnectCable".
std::string_view rawValue(DiscoveredExternalDevice::Availability availability);

void encode(platform::json::Encoder& encoder, const DiscoveredExternalDevice& value);
void encode(platform::json::Encoder& encoder, const DiscoveryUpdate& value);

}  // namespace strovel
