// CameraCaptureBackend: what the webcam recorder takes from the platform: the camera
// permission, the camera list and the camera of a listed device.
#pragma once

#include <functional>
#include <memory>

#include <platform/capture/CameraDevice.h>
#include <platform/capture/CaptureDevices.h>
#include <strovel/Configuration/StrovelError.h>

namespace strovel {

// Every member may be left empty: the recorder fills it from system(). Tests replace parts.
struct CameraCaptureBackend {
  // The camera permission (always granted on Linux).
  std::function<bool()> accessGranted;
  std::shared_ptr<platform::capture::CaptureDeviceSession> devices;
  // None when the device cannot be driven as a camera.
  std::function<std::shared_ptr<platform::capture::CameraDevice>(
      const platform::capture::CaptureDevice&)>
      openCamera;

  // The simulated cameras when STROVEL_SIMULATED_DEVICES names a file, else the V4L2 nodes.
  // Throws platform::devices::SimulationFileError for a bad simulation file.
  static CameraCaptureBackend system();
  // This backend with its empty members taken from system().
  CameraCaptureBackend completed() const;
};

// The refusal of a recorder that needs the camera when access is not granted: missingPermission
// cameraAccess, "To record video, camera access is required.".
StrovelError cameraAccessRefusal();

}  // namespace strovel
