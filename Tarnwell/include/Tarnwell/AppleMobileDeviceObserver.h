// AppleMobileDeviceObserver: one record per attached (or once attached) iPhone or iPad, kept
// from the platform's device notifications, and a stream of the whole set on every change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <platform/concurrency/ObservedStream.h>
#include <platform/concurrency/RunLoop.h>
#include <platform/devices/MobileDevices.h>

namespace tarnwell {

// The notification codes; any other code counts as `other`.
enum class NotificationType : std::int32_t {
  attached = 1,
  detached = 2,
  changed = 3,
  paired = 4,
  other = -1,
};
NotificationType notificationType(std::int32_t code);

struct AMDeviceNotification {
  NotificationType type = NotificationType::other;
  std::string deviceIdentifier;
  bool paired = false;
  // "DeviceColor", "DeviceName", "DeviceEnclosureColor", "MarketingName", "ProductType".
  std::map<std::string, std::string> properties;
};

struct AppleMobileDevice {
  std::string uniqueID;
  std::string deviceName;  // the identifier until a name arrives
  bool isConnected = false;
  bool isPaired = false;
  std::optional<std::string> productType;
  std::optional<std::string> marketingName;
  std::optional<std::string> faceColor;
  std::optional<std::string> enclosureColor;
  bool operator==(const AppleMobileDevice&) const = default;
};

// State lives on the main run loop: notifications from the platform's thread are posted there,
// and devices() must be read there. Records are never removed; a detached device stays with
// isConnected false.
class AppleMobileDeviceObserver {
 public:
  // Subscribes to `events` from `mainLoop` (posted, so the subscription is made once the loop
  // runs).
  AppleMobileDeviceObserver(platform::concurrency::RunLoop& mainLoop,
                            std::shared_ptr<platform::devices::MobileDeviceEvents> events);
  ~AppleMobileDeviceObserver();
  AppleMobileDeviceObserver(const AppleMobileDeviceObserver&) = delete;
  AppleMobileDeviceObserver& operator=(const AppleMobileDeviceObserver&) = delete;

  // On RunLoop::main() with the system's device notifications; made on first use.
  static AppleMobileDeviceObserver& shared();

  // REQUIRES: on the main loop.
  const std::map<std::string, AppleMobileDevice>& devices() const { return devices_; }

  // A new stream of every record (in identifier order) after each notification; nothing is
  // yielded before the next notification.
  platform::concurrency::ObservedStream<std::vector<AppleMobileDevice>> updates();

  // Sent on the main loop after every notification.
  platform::concurrency::Signal<> observers;

  // REQUIRES: on the main loop.
  void handleNotification(const AMDeviceNotification& notification);

 private:
  platform::concurrency::RunLoop& mainLoop_;
  std::map<std::string, AppleMobileDevice> devices_;  // main loop only
  std::shared_ptr<bool> alive_;
  std::shared_ptr<platform::concurrency::Observation> subscription_;
};

}  // namespace tarnwell
