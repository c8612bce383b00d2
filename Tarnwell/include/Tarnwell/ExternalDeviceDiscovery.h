// ExternalDeviceDiscovery: the list of attached iPhones, iPads and iPods that can be captured,
// merged from the external capture devices and the mobile device records, with a warm-up, a
// grace period for short losses and a stream of the whole list on every change.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Tarnwell/AppleMobileDeviceObserver.h>
#include <Tarnwell/ExternalDevice.h>
#include <platform/capture/CaptureDevices.h>
#include <platform/concurrency/ObservedStream.h>
#include <platform/concurrency/RunLoop.h>

namespace tarnwell {

// What a stream carries of one device: its fields when the list was sent. The records change
// in place on the main loop; consumers on other threads read these copies instead.
struct ExternalDeviceSnapshot {
  std::string id;
  std::string localizedName;
  std::optional<DeviceModel> model;
  DeviceAvailability availability = DeviceAvailability::unknownSuspended;
  std::optional<DeviceFinish> finish;
  std::optional<std::string> localizedFinishMarketingName;
};

// All state lives on the main run loop; work from other threads is posted there, in order.
//
// Timing: no list goes out until the warm-up ends, when every listed capture device has a
// mobile record of a known model (at least one listed), or 2 s after construction. An
// available device whose capture device goes away keeps its availability for 0.35 s (one 0.4 s
// timer for the whole discovery re-checks). Lists go out when a name, colour, model or
// availability changed, and once when the warm-up times out.
class ExternalDeviceDiscovery {
 public:
  using Clock = std::chrono::steady_clock;
  using List = std::vector<ExternalDeviceSnapshot>;

  ExternalDeviceDiscovery(platform::concurrency::RunLoop& mainLoop,
                          std::shared_ptr<platform::capture::CaptureDeviceSession> captureDevices,
                          AppleMobileDeviceObserver& mobileDevices);
  ~ExternalDeviceDiscovery();
  ExternalDeviceDiscovery(const ExternalDeviceDiscovery&) = delete;
  ExternalDeviceDiscovery& operator=(const ExternalDeviceDiscovery&) = delete;

  // On RunLoop::main() over the system's (or the simulation's) devices; made on first use.
  static ExternalDeviceDiscovery& shared();

  // A new stream; made on the main loop: it yields the current list at once unless still
  // warming up, then a list per announcement.
  platform::concurrency::ObservedStream<List> updates();

  // REQUIRES: on the main loop.
  const std::vector<std::shared_ptr<ExternalDevice>>& devices() const { return devices_; }
  bool inWarmup() const { return inWarmup_; }

  static constexpr auto kWarmup = std::chrono::seconds(2);
  static constexpr auto kGrace = std::chrono::milliseconds(350);
  static constexpr auto kGraceTimer = std::chrono::milliseconds(400);

 private:
  void warmupCheck();
  void updateDevices(bool forceUpdate);
  bool shouldUpdate(const std::string& id, DeviceAvailability availability);
  void addDevice(std::shared_ptr<ExternalDevice> device);
  List snapshot() const;

  platform::concurrency::RunLoop& mainLoop_;
  std::shared_ptr<platform::capture::CaptureDeviceSession> captureDevices_;
  AppleMobileDeviceObserver& mobileDevices_;
  std::shared_ptr<bool> alive_;

  // Main loop only.
  std::vector<std::shared_ptr<ExternalDevice>> devices_;
  platform::concurrency::Signal<> observers_;
  std::map<std::string, std::shared_ptr<ExternalDevice>> allDevices_;
  std::map<std::string, Clock::time_point> disconnected_;
  platform::concurrency::RunLoop::Timer disconnectedTimer_;
  platform::concurrency::RunLoop::Timer warmupTimer_;
  bool inWarmup_ = true;

  platform::concurrency::Observation devicesObservation_;
  platform::concurrency::Observation mobileObservation_;
};

// The kit's one entry to external devices.
struct TarnwellDiscovery {
  static platform::concurrency::ObservedStream<ExternalDeviceDiscovery::List> externalDevices() {
    return ExternalDeviceDiscovery::shared().updates();
  }
};

}  // namespace tarnwell
