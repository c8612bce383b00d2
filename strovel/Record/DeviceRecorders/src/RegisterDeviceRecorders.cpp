// Makes the "webcam", "legacyDisplay" and "externalDevice" channel kinds available in the
// program that links this file.
#include <strovel/DeviceRecorders/DeviceRecorderKinds.h>

namespace {
const bool kDeviceRegistered = [] {
  strovel::registerDeviceRecorderKinds();
  return true;
}();
}  // namespace
