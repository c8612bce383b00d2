/*
 * Fills the camera backend from the system's device sources and builds the error for refused
 * camera access.
 */
#include <strovel/DeviceRecorders/CameraCaptureBackend.h>

#include <platform/devices/SimulatedDevices.h>

namespace strovel {

CameraCaptureBackend CameraCaptureBackend::system() {
  const auto& sources = platform::devices::DeviceSources::system();
  CameraCaptureBackend backend;
  // Answers yes without asking anything; a backend with another function here can refuse.
  backend.accessGranted = [] { return true; };
  backend.devices = sources.cameras;
  backend.openCamera = sources.openCamera;
  return backend;
}

// Only builds the error; throwing it is left to the caller.
StrovelError cameraAccessRefusal() {
  return StrovelError(StrovelError::ErrorType::missingPermission,
                      "To record video, camera access is required.",
                      StrovelError::Permission::cameraAccess)
      .withErrorTitle("missingPermission: cameraAccess");
}

}  // namespace strovel
