// DeviceIsRunningSomewhereMonitor: for every camera, whether some other process is using it
// now, as a dictionary by device UID published on every change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <platform/capture/CaptureDevices.h>
#include <platform/capture/NodeUsage.h>
#include <platform/concurrency/ObservedStream.h>

namespace tarnwell {

// A camera "runs somewhere" while another process holds its device file open. Devices come and
// go with the camera session's changes; each change, and each change of which nodes are open
// elsewhere, sends a fresh dictionary to every stream.
//
// Threads: every member may be called from any thread.
class DeviceIsRunningSomewhereMonitor {
 public:
  struct DeviceState {
    std::uint32_t objectID = 0;  // the camera's position in the session, from 1
    std::string deviceUID;
    std::string name;
    bool deviceIsRunningSomewhere = false;
    bool operator==(const DeviceState&) const = default;
  };
  using Dictionary = std::map<std::string, DeviceState>;

  explicit DeviceIsRunningSomewhereMonitor(
      std::shared_ptr<platform::capture::CaptureDeviceSession> cameras);
  ~DeviceIsRunningSomewhereMonitor();

  // Over the system's cameras (or the simulation's); made on first use.
  static DeviceIsRunningSomewhereMonitor& shared();

  // A new stream: the current dictionary at once, then one per change.
  platform::concurrency::ObservedStream<Dictionary> updates();

  // The states now. A camera without a device file is left out, with the warning "Can't get
  // device properties" in the kit's log (never on standard output).
  Dictionary makeDictionary();

  // The states of `cameras` now, read once (the same dictionary as a monitor's, without the
  // watches and their threads).
  static Dictionary currentStates(platform::capture::CaptureDeviceSession& cameras);

 private:
  void updateListeners();

  std::shared_ptr<platform::capture::CaptureDeviceSession> cameras_;
  platform::concurrency::Signal<> observers_;
  std::mutex mutex_;
  std::vector<std::filesystem::path> watchedNodes_;  // guarded by mutex_
  std::set<std::filesystem::path> openElsewhere_;    // guarded by mutex_; the watch's last scan
  std::unique_ptr<platform::capture::NodeUsageWatch> watch_;  // guarded by mutex_
  platform::concurrency::Observation devicesListener_;
};

}  // namespace tarnwell
