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
  return "";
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
  for (const auto& d : value.displays) displays.push_back(toJSONValue(d));
  c.encode("displays", displays);
}

}  // namespace strovel
