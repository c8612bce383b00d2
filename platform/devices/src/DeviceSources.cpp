// The device sources: discovery's lists and the inputs that open their devices for capture.
#include <platform/devices/DeviceLists.h>
#include <platform/devices/SimulatedDevices.h>

namespace platform::devices {

using capture::CaptureDevice;

// Builds the sources on the first call and returns the same object afterwards. If reading the
// lists throws, the static stays uninitialised and the next call tries again.
const DeviceSources& DeviceSources::system() {
  static const DeviceSources sources = [] {
    const DeviceLists& lists = DeviceLists::system();
    DeviceSources s;
    s.cameras = lists.cameras;
    s.externalDevices = lists.externalDevices;
    s.mobileEvents = lists.mobileEvents;
    s.enableDALStatus = lists.enableDALStatus;
    if (auto simulated = lists.simulation) {
      // Captures the shared pointer by value, so the simulation lives as long as this function
      // does.
      s.openCamera = [simulated](const CaptureDevice& d) {
        return simulated->openCamera(d.uniqueID);
      };
      s.openExternalDevice = [simulated](const CaptureDevice& d) {
        return simulated->openExternalDevice(d.uniqueID);
      };
    } else {
      s.openCamera = [](const CaptureDevice& d) -> std::shared_ptr<capture::CameraDevice> {
        // A device without a node gives null instead of an attempt to open it, so callers must
        // check the result.
        if (d.node.empty()) return nullptr;
        return capture::openV4L2Camera(d.node.string());
      };
      s.openExternalDevice = [](const CaptureDevice&) {
        return std::optional<SimulatedDevices::DeviceInputs>();
      };
    }
    return s;
  }();
  return sources;
}

}  // namespace platform::devices
