// DeviceRecorderKinds: the registration of the "webcam", "legacyDisplay" and "externalDevice"
// channel kinds.
#pragma once

namespace strovel {

// Registers the three kinds with RecorderKinds::shared().
void registerDeviceRecorderKinds();

}  // namespace strovel
