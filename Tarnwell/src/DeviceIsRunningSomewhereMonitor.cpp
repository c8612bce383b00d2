/*
 * Reports for each camera whether its device file is open elsewhere. A NodeUsageWatch covers the
 * session's current nodes and is replaced when the camera list changes; its findings are stored in
 * openElsewhere_ under mutex_. Both kinds of change signal observers_, and streams from updates()
 * then send a freshly built dictionary.
 */
#include <Tarnwell/DeviceIsRunningSomewhereMonitor.h>

#include <Tarnwell/Logger.h>
#include <platform/devices/DeviceLists.h>

#include <utility>

namespace tarnwell {

DeviceIsRunningSomewhereMonitor::DeviceIsRunningSomewhereMonitor(
    std::shared_ptr<platform::capture::CaptureDeviceSession> cameras)
    : cameras_(std::move(cameras)) {
  // Runs before the listener is registered, so a watch and a first set of open nodes exist by the
  // time changes arrive.
  updateListeners();
  devicesListener_ = cameras_->observeChanges([this] {
    updateListeners();
    observers_.send();
  });
}

DeviceIsRunningSomewhereMonitor::~DeviceIsRunningSomewhereMonitor() {
  // Cancelled before the watch is dropped, since a device change would install a new one.
  devicesListener_.cancel();
  std::lock_guard lock(mutex_);
  watch_.reset();
}

DeviceIsRunningSomewhereMonitor& DeviceIsRunningSomewhereMonitor::shared() {
  static auto* monitor =
      new DeviceIsRunningSomewhereMonitor(platform::devices::DeviceLists::system().cameras);
  return *monitor;
}

void DeviceIsRunningSomewhereMonitor::updateListeners() {
  std::vector<std::filesystem::path> nodes;
  for (const auto& camera : cameras_->devices()) {
    if (!camera.node.empty()) nodes.push_back(camera.node);
  }
  {
    std::lock_guard lock(mutex_);
    // An unchanged list keeps its watch. The second test matters on the first call: with no
    // cameras both lists are empty, but there is no watch yet.
    if (nodes == watchedNodes_ && watch_) return;
  }
  // REQUIRES: called from one thread at a time (construction, then the session's changes).
  auto watch = std::make_unique<platform::capture::NodeUsageWatch>(
      nodes, [this](const std::set<std::filesystem::path>& open) {
        {
          std::lock_guard lock(mutex_);
          openElsewhere_ = open;
        }
        observers_.send();
      });
  const auto open = watch->openElsewhere();
  // Declared outside the locked block so that the previous watch is destroyed after mutex_ is
  // released; its callback takes the same mutex.
  std::unique_ptr<platform::capture::NodeUsageWatch> old;
  {
    std::lock_guard lock(mutex_);
    watchedNodes_ = nodes;
    openElsewhere_ = open;
    old = std::exchange(watch_, std::move(watch));
  }
}

namespace {

// The session's cameras with whether each of their device files is in `open` (canonical).
DeviceIsRunningSomewhereMonitor::Dictionary statesOf(
    const std::vector<platform::capture::CaptureDevice>& cameras,
    const std::set<std::filesystem::path>& open) {
  DeviceIsRunningSomewhereMonitor::Dictionary states;
  std::uint32_t objectID = 0;
  for (const auto& camera : cameras) {
    // Counted before the skip below, so IDs follow the position in the session's list: if the
    // second of three cameras has no node, the others get 1 and 3.
    ++objectID;
    std::error_code error;
    // The open set holds canonical paths, so a node reached through a symbolic link must be
    // resolved before the lookup.
    const auto canonical =
        camera.node.empty() ? camera.node : std::filesystem::canonical(camera.node, error);
    if (camera.node.empty() || error) {
      Logger::fromFileID(__FILE__).warning("Can't get device properties",
                                           {{"deviceUID", camera.uniqueID}});
      continue;
    }
    states[camera.uniqueID] = {objectID, camera.uniqueID, camera.localizedName,
                               open.count(canonical) > 0};
  }
  return states;
}

}  // namespace

DeviceIsRunningSomewhereMonitor::Dictionary DeviceIsRunningSomewhereMonitor::makeDictionary() {
  const auto cameras = cameras_->devices();
  std::set<std::filesystem::path> open;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the file system calls and logging in statesOf() run without the lock.
    open = openElsewhere_;
  }
  return statesOf(cameras, open);
}

// One-off query that asks for the open nodes directly and uses neither the watch nor the stored
// state.
DeviceIsRunningSomewhereMonitor::Dictionary DeviceIsRunningSomewhereMonitor::currentStates(
    platform::capture::CaptureDeviceSession& cameras) {
  const auto devices = cameras.devices();
  std::vector<std::filesystem::path> nodes;
  for (const auto& camera : devices) {
    if (!camera.node.empty()) nodes.push_back(camera.node);
  }
  return statesOf(devices, platform::capture::nodesOpenElsewhere(nodes));
}

platform::concurrency::ObservedStream<DeviceIsRunningSomewhereMonitor::Dictionary>
DeviceIsRunningSomewhereMonitor::updates() {
  platform::concurrency::ObservedStream<Dictionary> stream;
  auto sink = stream.sink();
  // Subscribing before the first send means a change between the two still reaches the stream, at
  // the cost of a possible repeat.
  stream.keep(observers_.subscribe([this, sink] { sink.send(makeDictionary()); }));
  sink.send(makeDictionary());
  return stream;
}

}  // namespace tarnwell
