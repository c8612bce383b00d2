// MobileDevices: notifications about attached iPhones and iPads: attach, detach and pairing,
// with the device's identifier, paired state and a few of its properties.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <platform/concurrency/Observation.h>

namespace platform::devices {

inline constexpr std::int32_t kMobileDeviceAttached = 1;
inline constexpr std::int32_t kMobileDeviceDetached = 2;
inline constexpr std::int32_t kMobileDevicePaired = 4;

// The property keys a notification may carry.
inline constexpr const char* kMobileDevicePropertyKeys[] = {
    "DeviceColor", "DeviceName", "DeviceEnclosureColor", "MarketingName", "ProductType"};

struct MobileDeviceNotification {
  std::int32_t code = 0;  // kMobileDeviceAttached, kMobileDeviceDetached, kMobileDevicePaired
  std::string uniqueID;   // the device's identifier (UDID)
  bool paired = false;
  std::map<std::string, std::string> properties;  // only keys of kMobileDevicePropertyKeys
};

// Threads: subscribe() from any thread; the handler runs on a thread of the source's own.
class MobileDeviceEvents {
 public:
  virtual ~MobileDeviceEvents() = default;
  [[nodiscard]] virtual concurrency::Observation subscribe(
      std::function<void(const MobileDeviceNotification&)> handler) = 0;
  // False when no device can be attached now because nothing runs that would report one;
  // true when one may be.
  virtual bool mayReportDevices() const { return true; }
};

// Devices attached over USB through usbmuxd (libimobiledevice): the properties from lockdownd,
// the paired state from pair validation. Without a usbmuxd no notification comes until one
// starts; mayReportDevices() is false while its socket is missing.
std::shared_ptr<MobileDeviceEvents> makeUSBMobileDeviceEvents();

}  // namespace platform::devices
