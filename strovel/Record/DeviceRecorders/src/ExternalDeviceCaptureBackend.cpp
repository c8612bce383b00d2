/*
 * Supplies the replaceable functions through which the external device recorder reaches the
 * platform: access check, DAL switch, device list, opening of inputs and audio renderer. system()
 * binds them to the platform's device sources, and completed() fills the gaps of a partly set
 * backend from there.
 */
#include <strovel/DeviceRecorders/ExternalDeviceCaptureBackend.h>

#include <platform/devices/SimulatedDevices.h>
#include <strovel/DeviceRecorders/LiveAudioRenderer.h>
#include <strovel/Utilities/CaptureUtilities.h>

namespace strovel {

ExternalDeviceCaptureBackend ExternalDeviceCaptureBackend::system() {
  const auto& sources = platform::devices::DeviceSources::system();
  ExternalDeviceCaptureBackend backend;
  backend.accessGranted = [] { return true; };
  // The status is copied when system() runs, so a later call throws according to that value, after
  // the DAL call has been made.
  backend.enableDAL = [status = sources.enableDALStatus] {
    strovel::enableDAL();
    if (status != 0) throw EnableDALError(status);
  };
  backend.devices = sources.externalDevices;
  backend.openInputs =
      [open = sources.openExternalDevice](
          const platform::capture::CaptureDevice& device) -> std::optional<ExternalDeviceInputs> {
    auto inputs = open(device);
    // An empty result means the device did not open; the recorder checks the single inputs itself.
    if (!inputs) return std::nullopt;
    return ExternalDeviceInputs{inputs->video, inputs->audio};
  };
  backend.makeRenderer = [](std::string id, platform::log::Logger logger) {
    return std::static_pointer_cast<AudioRenderer>(
        LiveAudioRenderer::make(std::move(id), std::move(logger)));
  };
  return backend;
}

ExternalDeviceCaptureBackend ExternalDeviceCaptureBackend::completed() const {
  ExternalDeviceCaptureBackend out = *this;
  // A backend with only devices set keeps its own list and gets the other four functions from
  // system().
  if (accessGranted && enableDAL && devices && openInputs && makeRenderer) return out;
  ExternalDeviceCaptureBackend defaults = system();
  if (!out.accessGranted) out.accessGranted = defaults.accessGranted;
  if (!out.enableDAL) out.enableDAL = defaults.enableDAL;
  if (!out.devices) out.devices = defaults.devices;
  if (!out.openInputs) out.openInputs = defaults.openInputs;
  if (!out.makeRenderer) out.makeRenderer = defaults.makeRenderer;
  return out;
}

}  // namespace strovel
