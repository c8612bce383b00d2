/*
 * Merges two sources, capture devices and mobile device records, into one list of devices keyed by
 * identifier and tells observers when it changes. Changes from either source end in updateDevices
 * on the main loop. Nothing is published during a warm-up, which ends when the listed capture
 * devices have known models or when its timer fires. After that, a device that drops out of use is
 * held as available for a grace period, so that a short interruption does not show.
 */
#include <Tarnwell/ExternalDeviceDiscovery.h>

#include <algorithm>

#include <platform/devices/DeviceLists.h>

namespace tarnwell {

using platform::capture::CaptureDevice;

ExternalDeviceDiscovery::ExternalDeviceDiscovery(
    platform::concurrency::RunLoop& mainLoop,
    std::shared_ptr<platform::capture::CaptureDeviceSession> captureDevices,
    AppleMobileDeviceObserver& mobileDevices)
    : mainLoop_(mainLoop),
      captureDevices_(std::move(captureDevices)),
      mobileDevices_(mobileDevices),
      alive_(std::make_shared<bool>(true)) {
  // Callbacks hold a weak pointer to this flag. One that is still queued after destruction finds
  // it expired and returns before it touches a member.
  std::weak_ptr<bool> alive = alive_;
  // The mobile records change on the main loop; each change is a warm-up check and a pass.
  mobileObservation_ = mobileDevices_.observers.subscribe([this, alive] {
    if (!alive.lock()) return;
    warmupCheck();
    updateDevices(false);
  });
  // Capture-device changes (the list or a suspension) come on the session's thread.
  auto onCaptureDevices = [this, alive] {
    if (!alive.lock()) return;
    warmupCheck();
    updateDevices(false);
  };
  // The observer runs on the session's thread, so it captures the loop pointer and only posts;
  // members are read once the posted work runs on the main loop.
  auto* loop = &mainLoop_;
  devicesObservation_ =
      captureDevices_->observeChanges([loop, onCaptureDevices] { loop->post(onCaptureDevices); });
  mainLoop_.post(onCaptureDevices);  // the initial list
  mainLoop_.post([this, alive] {
    if (!alive.lock()) return;
    warmupTimer_ = mainLoop_.schedule(kWarmup, [this, alive] {
      if (!alive.lock() || !inWarmup_) return;
      inWarmup_ = false;
      // Forces a send even when nothing changed, because streams opened during the warm-up have
      // had no list yet and may be waiting for an empty one.
      updateDevices(true);
    });
  });
}

ExternalDeviceDiscovery::~ExternalDeviceDiscovery() {
  // Comes first, so that callbacks already posted to the loop, which the cancels below may not
  // reach, see that the object is gone.
  alive_.reset();
  devicesObservation_.cancel();
  mobileObservation_.cancel();
  warmupTimer_.cancel();
  disconnectedTimer_.cancel();
}

ExternalDeviceDiscovery& ExternalDeviceDiscovery::shared() {
  static auto* discovery =
      new ExternalDeviceDiscovery(platform::concurrency::RunLoop::main(),
                                  platform::devices::DeviceLists::system().externalDevices,
                                  AppleMobileDeviceObserver::shared());
  return *discovery;
}

platform::concurrency::ObservedStream<ExternalDeviceDiscovery::List>
ExternalDeviceDiscovery::updates() {
  platform::concurrency::ObservedStream<List> stream;
  std::weak_ptr<bool> alive = alive_;
  // Subscribing is posted so that observers_ and inWarmup_ are touched on the main loop; the
  // stream is returned before that has happened. During the warm-up no first list is sent, and the
  // stream gets one with the next observers_.send().
  mainLoop_.post([this, alive, stream] {
    if (!alive.lock()) return;
    auto sink = stream.sink();
    stream.keep(observers_.subscribe([this, sink] { sink.send(snapshot()); }));
    if (!inWarmup_) sink.send(snapshot());
  });
  return stream;
}

ExternalDeviceDiscovery::List ExternalDeviceDiscovery::snapshot() const {
  List list;
  for (const auto& d : devices_) {
    list.push_back({d->id(), d->localizedName(), d->model(), d->availability(), d->finish(),
                    d->localizedFinishMarketingName()});
  }
  return list;
}

// Ends the warm-up early once each listed capture device has a record whose product type is in the
// model table. A single device without one keeps it going, and so does an empty list; then the
// timer decides.
void ExternalDeviceDiscovery::warmupCheck() {
  if (!inWarmup_) return;
  const auto listed = captureDevices_->devices();
  if (listed.empty()) return;
  const auto& records = mobileDevices_.devices();
  for (const auto& device : listed) {
    auto record = records.find(device.uniqueID);
    if (record == records.end() || !record->second.productType ||
        !DeviceModel::find(*record->second.productType)) {
      return;
    }
  }
  inWarmup_ = false;
  warmupTimer_.cancel();
}

void ExternalDeviceDiscovery::addDevice(std::shared_ptr<ExternalDevice> device) {
  allDevices_.emplace(device->id(), std::move(device));
  // Rebuilds the visible list from the map and sorts by name. The id breaks ties, so two devices
  // with the same name keep a fixed order.
  devices_.clear();
  for (const auto& [id, d] : allDevices_) devices_.push_back(d);
  std::stable_sort(devices_.begin(), devices_.end(), [](const auto& a, const auto& b) {
    if (a->localizedName() != b->localizedName()) return a->localizedName() < b->localizedName();
    return a->id() < b->id();
  });
}

namespace {

std::optional<DeviceModel> modelOf(const std::optional<std::string>& productType) {
  if (!productType) return std::nullopt;
  const DeviceModel* model = DeviceModel::find(*productType);
  if (!model) return std::nullopt;
  return *model;
}

// The finish from the colour codes: the enclosure colour when usable, else the face colour.
void applyFinishRule(ExternalDevice& device, const DeviceModel& model,
                     const std::optional<DeviceColorInfo>& colours) {
  if (!colours) return;
  if (colours->enclosureColor && !colours->enclosureColor->empty() &&
      *colours->enclosureColor != "unknown") {
    device.setFinish(deviceFinish(model, *colours->enclosureColor));
  } else if (colours->faceColor) {
    device.setFinish(deviceFinish(model, *colours->faceColor));
  }
}

}  // namespace

void ExternalDeviceDiscovery::updateDevices(bool forceUpdate) {
  if (inWarmup_) return;
  const auto& records = mobileDevices_.devices();
  // Capture devices are added without a model; if a record exists for the same id, the loop
  // further down fills in name, colours and model in this same pass.
  for (const auto& capture : captureDevices_->devices()) {
    if (allDevices_.count(capture.uniqueID)) continue;
    addDevice(std::make_shared<ExternalDevice>(capture.uniqueID, capture.localizedName,
                                               std::nullopt, DeviceAvailability::unknownSuspended));
  }
  for (const auto& [id, record] : records) {
    if (allDevices_.count(id)) continue;
    addDevice(std::make_shared<ExternalDevice>(record.uniqueID, record.deviceName,
                                               modelOf(record.productType),
                                               DeviceAvailability::unknownSuspended));
  }
  bool changed = false;
  std::map<std::string, CaptureDevice> listed;
  for (auto& capture : captureDevices_->devices()) listed.emplace(capture.uniqueID, capture);

  for (const auto& [id, device] : allDevices_) {
    auto recordIt = records.find(id);
    const AppleMobileDevice* record = recordIt == records.end() ? nullptr : &recordIt->second;
    if (record) {
      if (device->localizedName() != record->deviceName) {
        device->setLocalizedName(record->deviceName);
        changed = true;
      }
      DeviceColorInfo colours{record->faceColor, record->enclosureColor};
      if (!device->colorInfo() || *device->colorInfo() != colours) {
        // Uses the colours just read, since the device does not store them until the next line. If
        // the model changes as well, setModel works the finish out again from the stored colours.
        if (device->model()) applyFinishRule(*device, *device->model(), colours);
        device->setColorInfo(colours);
        changed = true;
      }
      auto model = modelOf(record->productType);
      if (model != device->model()) {
        device->setModel(model);  // derives the finish from the colours now stored
        changed = true;
      }
    }
    const DeviceAvailability previous = device->availability();
    DeviceAvailability next;
    auto captureIt = listed.find(id);
    // The capture list outranks the records. A device not listed there is judged by its record,
    // connection before pairing, and then by its last state: one that was notPaired and now has a
    // paired, connected record becomes pairedNeedsReconnect and keeps that until an earlier branch
    // applies.
    if (captureIt != listed.end()) {
      next = captureIt->second.isSuspended ? DeviceAvailability::unknownSuspended
                                           : DeviceAvailability::available;
    } else if (record && !record->isConnected) {
      next = DeviceAvailability::notConnected;
    } else if (record && !record->isPaired) {
      next = DeviceAvailability::notPaired;
    } else if (previous == DeviceAvailability::notPaired ||
               previous == DeviceAvailability::pairedNeedsReconnect) {
      next = (record || previous == DeviceAvailability::pairedNeedsReconnect)
                 ? DeviceAvailability::pairedNeedsReconnect
                 : DeviceAvailability::pairedNeedsConnect;
    } else {
      next = DeviceAvailability::pairedNeedsConnect;
    }
    // shouldUpdate must run before the comparison because it also maintains disconnected_. When a
    // held device returns, next equals previous, and with the tests swapped its pending entry
    // would never be cleared.
    if (shouldUpdate(id, next) && next != previous) {
      device->setAvailability(next);
      changed = true;
    }
  }
  if (changed || forceUpdate) observers_.send();
}

bool ExternalDeviceDiscovery::shouldUpdate(const std::string& id, DeviceAvailability availability) {
  auto device = allDevices_.find(id);
  const bool wasAvailable = device != allDevices_.end() &&
                            device->second->availability() == DeviceAvailability::available;
  auto pending = disconnected_.find(id);
  // Only a device that is available, or already being held, can be delayed; other changes pass at
  // once.
  if (!wasAvailable && pending == disconnected_.end()) return true;
  if (availability != DeviceAvailability::notConnected &&
      availability != DeviceAvailability::pairedNeedsConnect) {
    if (pending != disconnected_.end()) disconnected_.erase(pending);
    return true;
  }
  const auto now = Clock::now();
  // The first sighting is kept across calls, so repeated passes do not restart the grace period.
  // On the first call the elapsed time is zero and the change is held back.
  const auto firstSeen = pending != disconnected_.end() ? pending->second : now;
  disconnected_[id] = firstSeen;
  if (now - firstSeen > kGrace) {
    disconnected_.erase(id);
    return true;
  }
  std::weak_ptr<bool> alive = alive_;
  auto previous = disconnectedTimer_;
  // One timer serves all held devices, because the pass it starts visits every device and comes
  // back here for each. A newer hold replaces the timer.
  disconnectedTimer_ = mainLoop_.schedule(kGraceTimer, [this, alive] {
    if (alive.lock()) updateDevices(false);
  });
  previous.cancel();
  return false;
}

}  // namespace tarnwell
