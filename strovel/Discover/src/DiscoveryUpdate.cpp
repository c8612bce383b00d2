#include <strovel/Discover/DiscoveryUpdate.h>

namespace strovel {

void encode(platform::json::Encoder& encoder, const DiscoveryUpdate& value) {
  auto c = encoder.container();
  c.encode("strovel", true);
  c.encodeIfPresent("externalDevicesError", value.externalDevicesError);
  c.encode("externalDevices", value.externalDevices);
  c.encode("cameras", value.cameras);
  c.encode("microphones", value.microphones);
  c.encode("displays", value.displays);
}

}  // namespace strovel
