/*
 * Builds the texts of two error types at construction, so a caught error already carries its
 * message. A device error's text is the case name behind a "DeviceError." prefix, and a pixel
 * buffer pool error's text ends in the status code it was given.
 */
#include <strovel/DeviceRecorders/DeviceError.h>

namespace strovel {

namespace {

const char* caseName(DeviceError::Case kind) {
  switch (kind) {
    case DeviceError::Case::cantFindDevice:
      return "cantFindDevice";
    case DeviceError::Case::cantAddDeviceToSession:
      return "cantAddDeviceToSession";
    case DeviceError::Case::cantAddOutputToSession:
      return "cantAddOutputToSession";
    case DeviceError::Case::cantFindEnabledConnection:
      return "cantFindEnabledConnection";
    case DeviceError::Case::unexpectedFramerate:
      return "unexpectedFramerate";
    case DeviceError::Case::missingFormatDescription:
      return "missingFormatDescription";
    case DeviceError::Case::missingImageBuffer:
      return "missingImageBuffer";
  }
  // Reached only by a value outside the listed cases, since each case returns.
  return "unknown";
}

}  // namespace

DeviceError::DeviceError(Case kind, std::string deviceId)
    : kind_(kind), deviceId_(std::move(deviceId)) {
  text_ = std::string("DeviceError.") + caseName(kind);
  // Reads the member because the parameter has been moved from by now. Looking for "cam1" gives
  // DeviceError.cantFindDevice("cam1").
  if (kind == Case::cantFindDevice) text_ += "(\"" + deviceId_ + "\")";
}

DeviceError DeviceError::cantFindDevice(std::string deviceId) {
  return DeviceError(Case::cantFindDevice, std::move(deviceId));
}

DeviceError DeviceError::make(Case kind) { return DeviceError(kind, ""); }

CVPixelBufferPoolError::CVPixelBufferPoolError(Case kind, std::int32_t status)
    : kind_(kind), status_(status) {
  // Every kind except createFailed reads as createPixelBufferFailed; createFailed with status -1
  // gives "CVPixelBufferPoolError.createFailed(-1)".
  text_ = std::string("CVPixelBufferPoolError.") +
          (kind == Case::createFailed ? "createFailed" : "createPixelBufferFailed") + "(" +
          std::to_string(status) + ")";
}

}  // namespace strovel
