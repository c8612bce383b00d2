#include <strovel/DeviceRecorders/CameraCaptureBackend.h>

#include <platform/devices/SimulatedDevices.h>

namespace strovel {

CameraCaptureBackend CameraCaptureBackend::system() {
  const auto& sources = platform::devices::DeviceSources::system();
  CameraCaptureBackend backend;
  backend.accessGranted = [] { return true; };
  backend.devices = sources.cameras;
  backend.openCamera = sources.openCamera;
  return backend;
}

}  // namespace strovel
