#include <Tarnwell/DeviceIsRunningSomewhereMonitor.h>

#include <Tarnwell/Logger.h>
#include <platform/devices/SimulatedDevices.h>

namespace tarnwell {

DeviceIsRunningSomewhereMonitor::DeviceIsRunningSomewhereMonitor(
    std::shared_ptr<platform::capture::CaptureDeviceSession> cameras)
    : cameras_(std::move(cameras)) {
  updateListeners();
  devicesListener_ = cameras_->observeChanges([this] {
    updateListeners();
    observers_.send();
  });
}

DeviceIsRunningSomewhereMonitor::~DeviceIsRunningSomewhereMonitor() {
  devicesListener_.cancel();
  std::lock_guard lock(mutex_);
  watch_.reset();
}

DeviceIsRunningSomewhereMonitor& DeviceIsRunningSomewhereMonitor::shared() {
  static auto* monitor =
      new DeviceIsRunningSomewhereMonitor(platform::devices::DeviceSources::system().cameras);
  return *monitor;
}

void DeviceIsRunningSomewhereMonitor::updateListeners() {
  std::vector<std::filesystem::path> nodes;
  for (const auto& camera : cameras_->devices()) {
    if (!camera.node.empty()) nodes.push_back(camera.node);
  }
  std::unique_ptr<platform::capture::NodeUsageWatch> old;
  {
    std::lock_guard lock(mutex_);
    if (nodes == watchedNodes_ && watch_) return;
    watchedNodes_ = nodes;
    old = std::move(watch_);
    watch_ =
        std::make_unique<platform::capture::NodeUsageWatch>(nodes, [this] { observers_.send(); });
  }
}

DeviceIsRunningSomewhereMonitor::Dictionary DeviceIsRunningSomewhereMonitor::makeDictionary() {
  const auto cameras = cameras_->devices();
  std::vector<std::filesystem::path> nodes;
  for (const auto& camera : cameras) nodes.push_back(camera.node);
  const auto open = platform::capture::nodesOpenElsewhere(nodes);
  Dictionary states;
  std::uint32_t objectID = 0;
  for (const auto& camera : cameras) {
    ++objectID;
    std::error_code error;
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

platform::concurrency::ObservedStream<DeviceIsRunningSomewhereMonitor::Dictionary>
DeviceIsRunningSomewhereMonitor::updates() {
  platform::concurrency::ObservedStream<Dictionary> stream;
  auto sink = stream.sink();
  stream.keep(observers_.subscribe([this, sink] { sink.send(makeDictionary()); }));
  sink.send(makeDictionary());
  return stream;
}

}  // namespace tarnwell
