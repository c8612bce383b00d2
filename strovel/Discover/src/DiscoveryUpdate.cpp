/*
 * Builds and encodes the discovery document. discoveredExternalDevices() reduces the kit's device
 * list to records in three availability states, which the service stores and copies into each
 * update. The encoders then write these records with the cameras, microphones and displays as one
 * JSON object, leaving out optional values that are absent.
 */
#include <strovel/Discover/DiscoveryUpdate.h>

namespace strovel {

std::string_view rawValue(DiscoveredExternalDevice::Availability availability) {
  switch (availability) {
    case DiscoveredExternalDevice::Availability::available:
      return "available";
    case DiscoveredExternalDevice::Availability::tapTrustOnDevice:
      return "tapTrustOnDevice";
    case DiscoveredExternalDevice::Availability::reconnectCable:
      return "reconnectCable";
  }
  // Reached only by a value outside the enum, since each named case returns.
  return "";
}

std::vector<DiscoveredExternalDevice> discoveredExternalDevices(
    const tarnwell::ExternalDeviceDiscovery::List& list) {
  using A = DiscoveredExternalDevice::Availability;
  std::vector<DiscoveredExternalDevice> devices;
  for (const auto& d : list) {
    A availability;
    switch (d.availability) {
      case tarnwell::DeviceAvailability::available:
        availability = A::available;
        break;
      case tarnwell::DeviceAvailability::notPaired:
        availability = A::tapTrustOnDevice;
        break;
      case tarnwell::DeviceAvailability::pairedNeedsReconnect:
        availability = A::reconnectCable;
        break;
      default:
        // Moves on to the next device of the loop, so availability is set whenever the code below
        // runs. A list with one available device, one notPaired and one in some other state gives
        // two records, "available" and "tapTrustOnDevice".
        continue;
    }
    DiscoveredExternalDevice device;
    device.name = d.localizedName;
    device.deviceID = d.id;
    device.availability = availability;
    if (d.model) {
      device.modelID = d.model->id;
      device.modelMarketingName = d.model->localizedMarketingName;
    }
    // Tested apart from the model, so a finish can appear without the model keys.
    if (d.finish) device.finish = std::string(tarnwell::rawValue(*d.finish));
    device.modelFinishMarketingName = d.localizedFinishMarketingName;
    devices.push_back(std::move(device));
  }
  return devices;
}

void encode(platform::json::Encoder& encoder, const DiscoveredExternalDevice& d) {
  auto c = encoder.container();
  c.encode("name", d.name);
  c.encode("deviceID", d.deviceID);
  c.encodeIfPresent("modelID", d.modelID);
  c.encode("availability", std::string(rawValue(d.availability)));
  c.encodeIfPresent("finish", d.finish);
  c.encodeIfPresent("modelMarketingName", d.modelMarketingName);
  c.encodeIfPresent("modelFinishMarketingName", d.modelFinishMarketingName);
}

void encode(platform::json::Encoder& encoder, const DiscoveryUpdate& value) {
  auto c = encoder.container();
  c.encode("strovel", true);
  c.encodeIfPresent("externalDevicesError", value.externalDevicesError);
  c.encode("externalDevices", value.externalDevices);
  c.encode("cameras", value.cameras);
  c.encode("microphones", value.microphones);
  platform::json::Array displays;
  // Displays are converted with toJSONValue() instead of an encode overload, so they are gathered
  // into an array first.
  for (const auto& d : value.displays) displays.push_back(toJSONValue(d));
  c.encode("displays", displays);
}

}  // namespace strovel
