// DeviceLists: the cameras, attached phones and external capture devices that discovery lists,
// without what opens them for capture (DeviceSources adds that).
#pragma once

#include <cstdint>
#include <memory>

#include <platform/capture/CaptureDevices.h>
#include <platform/devices/MobileDevices.h>

namespace platform::devices {

class SimulatedDevices;

// The simulation's lists when STROVEL_SIMULATED_DEVICES is set, else V4L2 cameras,
// libimobiledevice and no external capture devices (status 0). A program that only lists
// devices links none of the capture inputs and decoders behind DeviceSources.
struct DeviceLists {
  std::shared_ptr<capture::CaptureDeviceSession> cameras;
  std::shared_ptr<capture::CaptureDeviceSession> externalDevices;
  std::shared_ptr<MobileDeviceEvents> mobileEvents;
  std::int32_t enableDALStatus = 0;
  // The simulation the lists come from; none for the system's devices.
  std::shared_ptr<const SimulatedDevices> simulation;

  // Made once per process. Throws SimulationFileError for a bad simulation file.
  static const DeviceLists& system();
};

}  // namespace platform::devices
