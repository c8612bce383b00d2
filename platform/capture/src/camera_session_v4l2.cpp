// Cameras from V4L2 capture nodes (/dev/video*), their changes from inotify on /dev.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include <platform/capture/CaptureDevices.h>

#include "InotifyWatch.h"

namespace platform::capture {

namespace fs = std::filesystem;

// Lists the cameras among the videoN nodes of a directory, and reports when such nodes change.
// Each listing starts afresh: it collects the nodes in number order, reads the by-id links, and
// asks each node's driver who it is, skipping those that cannot be opened or do not capture video.
// Lookup by id and the default camera both rest on that listing, so they see the current state and
// depend on its order.
std::string CaptureDevice::description() const { return localizedName + " (" + uniqueID + ")"; }

// Enumerates again on each call; if two cameras share an id, the first listed wins.
std::optional<CaptureDevice> CaptureDeviceSession::deviceWithUniqueID(const std::string& id) {
  for (auto& device : devices()) {
    if (device.uniqueID == id) return device;
  }
  return std::nullopt;
}

namespace {

// The number of a "videoN" name, or none.
std::optional<int> videoNumber(const std::string& name) {
  constexpr std::string_view kPrefix = "video";
  // At least one character must follow the prefix, and all of it must parse: video10 gives 10,
  // while video and video2x give none.
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) {
    return std::nullopt;
  }
  int n = 0;
  auto [end, error] = std::from_chars(name.data() + kPrefix.size(), name.data() + name.size(), n);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return n;
}

std::string fixedString(const __u8* bytes, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(bytes);
  // The driver's text may fill the whole array without a terminator, so the length is bounded by
  // its size.
  return std::string(text, strnlen(text, size));
}

class V4L2CameraSession : public CaptureDeviceSession {
 public:
  explicit V4L2CameraSession(fs::path directory) : directory_(std::move(directory)) {}

  std::vector<CaptureDevice> devices() override {
    std::vector<std::pair<int, fs::path>> nodes;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(directory_, error)) {
      if (auto n = videoNumber(entry.path().filename().string())) {
        nodes.emplace_back(*n, entry.path());
      }
    }
    // Sorts by number, so video2 comes before video10, which name order would reverse.
    std::sort(nodes.begin(), nodes.end());
    const auto byID = namesByID();
    std::vector<CaptureDevice> cameras;
    for (const auto& [number, node] : nodes) {
      if (auto camera = queryNode(node, byID)) cameras.push_back(std::move(*camera));
    }
    return cameras;
  }

  std::optional<std::string> defaultDeviceID() override {
    auto cameras = devices();
    if (cameras.empty()) return std::nullopt;
    // The camera with the lowest node number.
    return cameras.front().uniqueID;
  }

  concurrency::Observation observeChanges(std::function<void()> onChange) override {
    // Attribute changes are watched too, because a new node may become accessible only when its
    // permissions are set after its creation.
    auto watch = std::make_shared<InotifyWatch>(
        std::vector<InotifyWatch::Target>{
            {directory_, IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO}},
        "camera-watch", [onChange = std::move(onChange)](const std::vector<std::string>& names) {
          for (const auto& name : names) {
            // One matching name is enough: a batch naming video0 and video1 calls onChange once.
            if (videoNumber(name)) {
              onChange();
              return;
            }
          }
        });
    // The observation holds the only lasting reference, so ending it destroys the watch.
    return concurrency::Observation([watch]() mutable { watch.reset(); });
  }

 private:
  // The canonical node of every link under v4l/by-id, with the link's name.
  std::vector<std::pair<fs::path, std::string>> namesByID() const {
    std::vector<std::pair<fs::path, std::string>> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory_ / "v4l" / "by-id", error)) {
      std::error_code ignored;
      auto target = fs::canonical(entry.path(), ignored);
      // Links that do not resolve are skipped.
      if (!ignored) names.emplace_back(target, entry.path().filename().string());
    }
    // Several links can lead to one node; sorting makes queryNode pick the same name each time.
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::optional<CaptureDevice> queryNode(
      const fs::path& node, const std::vector<std::pair<fs::path, std::string>>& byID) {
    int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    v4l2_capability caps{};
    const int result = ioctl(fd, VIDIOC_QUERYCAP, &caps);
    ::close(fd);
    if (result < 0) return std::nullopt;
    // Uses the node's own capabilities where given, which leaves out metadata nodes of the same
    // camera.
    const std::uint32_t capabilities =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    if (!(capabilities & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) {
      return std::nullopt;
    }
    CaptureDevice camera;
    camera.localizedName = fixedString(caps.card, sizeof caps.card);
    camera.modelID = fixedString(caps.driver, sizeof caps.driver);
    // The bus position is the fallback id: a by-id link name replaces it below, and the node's
    // file name serves when both are missing.
    camera.uniqueID = fixedString(caps.bus_info, sizeof caps.bus_info);
    std::error_code error;
    const auto canonical = fs::canonical(node, error);
    for (const auto& [target, name] : byID) {
      if (!error && target == canonical) {
        camera.uniqueID = name;
        break;
      }
    }
    if (camera.uniqueID.empty()) camera.uniqueID = node.filename().string();
    camera.mediaTypes = {CaptureMediaType::video};
    camera.node = node;
    return camera;
  }

  fs::path directory_;
};

// Stands in where there are no cameras to offer; the change handler is dropped and never called.
class EmptySession : public CaptureDeviceSession {
 public:
  std::vector<CaptureDevice> devices() override { return {}; }
  std::optional<std::string> defaultDeviceID() override { return std::nullopt; }
  concurrency::Observation observeChanges(std::function<void()>) override { return {}; }
};

}  // namespace

std::shared_ptr<CaptureDeviceSession> makeV4L2CameraSession(fs::path deviceDirectory) {
  return std::make_shared<V4L2CameraSession>(std::move(deviceDirectory));
}

std::shared_ptr<CaptureDeviceSession> makeEmptyCaptureDeviceSession() {
  return std::make_shared<EmptySession>();
}

}  // namespace platform::capture
