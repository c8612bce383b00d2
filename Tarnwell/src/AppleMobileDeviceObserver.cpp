/*
 * Keeps a map of Apple mobile devices current from platform notifications and passes the result to
 * subscribers. A notification arrives in the subscription's callback, becomes an
 * AMDeviceNotification and is posted to the main loop, where handleNotification() merges it into
 * devices_ and signals observers. That signal makes a stream from updates() send the full device
 * list. Because merging happens in tasks on that one loop, devices_ carries no lock.
 */
#include <Tarnwell/AppleMobileDeviceObserver.h>

#include <platform/devices/DeviceLists.h>

namespace tarnwell {

NotificationType notificationType(std::int32_t code) {
  switch (code) {
    case 1:
      return NotificationType::attached;
    case 2:
      return NotificationType::detached;
    case 3:
      return NotificationType::changed;
    case 4:
      return NotificationType::paired;
    default:
      return NotificationType::other;
  }
}

AppleMobileDeviceObserver::AppleMobileDeviceObserver(
    platform::concurrency::RunLoop& mainLoop,
    std::shared_ptr<platform::devices::MobileDeviceEvents> events)
    : mainLoop_(mainLoop),
      alive_(std::make_shared<bool>(true)),
      subscription_(std::make_shared<platform::concurrency::Observation>()) {
  std::weak_ptr<bool> alive = alive_;
  auto* loop = &mainLoop_;
  // The task shares ownership of the Observation, so the handle it assigns to still exists when it
  // runs. alive is weak: a queued task does not prolong the observer's life and returns early once
  // the flag is gone.
  mainLoop_.post([this, loop, alive, events, subscription = subscription_] {
    if (!alive.lock() || !events) return;
    *subscription = events->subscribe(
        [this, loop, alive](const platform::devices::MobileDeviceNotification& n) {
          AMDeviceNotification notification{notificationType(n.code), n.uniqueID, n.paired,
                                            n.properties};
          loop->post([this, alive, notification] {
            if (alive.lock()) handleNotification(notification);
          });
        });
  });
}

AppleMobileDeviceObserver::~AppleMobileDeviceObserver() {
  // Expiring the flag first makes tasks still queued on the loop skip their use of this.
  alive_.reset();
  subscription_->cancel();
}

AppleMobileDeviceObserver& AppleMobileDeviceObserver::shared() {
  static auto* observer =
      new AppleMobileDeviceObserver(platform::concurrency::RunLoop::main(),
                                    platform::devices::DeviceLists::system().mobileEvents);
  return *observer;
}

platform::concurrency::ObservedStream<std::vector<AppleMobileDevice>>
AppleMobileDeviceObserver::updates() {
  platform::concurrency::ObservedStream<std::vector<AppleMobileDevice>> stream;
  stream.keep(observers.subscribe([this, sink = stream.sink()] {
    std::vector<AppleMobileDevice> all;
    // The list is rebuilt from the whole map for each signal, so a receiver gets a full snapshot
    // rather than a change.
    for (const auto& [id, device] : devices_) all.push_back(device);
    sink.send(std::move(all));
  }));
  return stream;
}

void AppleMobileDeviceObserver::handleNotification(const AMDeviceNotification& n) {
  const bool paired = n.type == NotificationType::paired || n.paired;
  auto property = [&](const char* key) -> std::optional<std::string> {
    auto it = n.properties.find(key);
    if (it == n.properties.end()) return std::nullopt;
    return it->second;
  };
  const auto name = property("DeviceName");
  auto [it, added] = devices_.try_emplace(n.deviceIdentifier);
  AppleMobileDevice& device = it->second;
  if (added) {
    device.uniqueID = n.deviceIdentifier;
    // Without a name the identifier stands in. A later DeviceName replaces it, and a notification
    // lacking one leaves the stored name alone.
    device.deviceName = name.value_or(n.deviceIdentifier);
  }
  // A detached device stays in the map, marked as not connected, and keeps its last known
  // properties.
  device.isConnected = n.type != NotificationType::detached;
  device.isPaired = paired;
  if (name) device.deviceName = *name;
  if (auto v = property("ProductType")) device.productType = v;
  if (auto v = property("MarketingName")) device.marketingName = v;
  if (auto v = property("DeviceColor")) device.faceColor = v;
  if (auto v = property("DeviceEnclosureColor")) device.enclosureColor = v;
  observers.send();
}

}  // namespace tarnwell
