// ExternalDeviceCaptureBackend: what the attached-device recorder takes from the platform: the
// camera permission, switching the devices on, the device list, the device's two inputs and
// the live playback of its sound.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <platform/capture/CaptureDevices.h>
#include <platform/capture/CaptureInput.h>
#include <platform/log/Logger.h>
#include <strovel/DeviceRecorders/AudioRenderer.h>

namespace strovel {

// The two inputs one muxed device opens as.
struct ExternalDeviceInputs {
  std::shared_ptr<platform::capture::CaptureInput> video;
  std::shared_ptr<platform::capture::CaptureInput> audio;
};

// Every member may be left empty: the recorder fills it from system(). Tests replace parts.
struct ExternalDeviceCaptureBackend {
  // The camera permission (always granted on Linux).
  std::function<bool()> accessGranted;
  // Throws EnableDALError.
  std::function<void()> enableDAL;
  std::shared_ptr<platform::capture::CaptureDeviceSession> devices;
  // None when the device cannot be opened.
  std::function<std::optional<ExternalDeviceInputs>(const platform::capture::CaptureDevice&)>
      openInputs;
  std::function<std::shared_ptr<AudioRenderer>(std::string id, platform::log::Logger logger)>
      makeRenderer;

  // The simulated devices when STROVEL_SIMULATED_DEVICES names a file (their "enableDALStatus"
  // fails enableDAL when not 0), else none; the renderer plays on PulseAudio's default sink.
  // Throws platform::devices::SimulationFileError for a bad simulation file.
  static ExternalDeviceCaptureBackend system();
  // This backend with its empty members taken from system().
  ExternalDeviceCaptureBackend completed() const;
};

}  // namespace strovel
