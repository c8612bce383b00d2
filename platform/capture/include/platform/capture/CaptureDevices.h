// CaptureDevices: capture devices (cameras, microphones, attached phones) as sessions that list
// them, name a default, signal changes and look one up by unique ID.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <platform/concurrency/Observation.h>

namespace platform::capture {

enum class CaptureMediaType { video = 1, audio, muxed };

struct CaptureDevice {
  std::string uniqueID;  // compared with listed devices or passed on as a name; never a path
  std::string localizedName;
  std::string modelID;
  std::vector<CaptureMediaType> mediaTypes;
  bool isSuspended = false;
  // The device file a camera is read from (listed cameras only); empty for other devices.
  std::filesystem::path node;

  // "<name> (<uniqueID>)", for logs.
  std::string description() const;
  bool operator==(const CaptureDevice&) const = default;
};

// The devices of one kind and media type.
//
// Threads: every member may be called from any thread. Change handlers run on a thread of the
// session's own, with no lock held.
class CaptureDeviceSession {
 public:
  virtual ~CaptureDeviceSession() = default;
  // The devices now, in the session's order.
  virtual std::vector<CaptureDevice> devices() = 0;
  // The unique ID of the system's default device of this kind, if any.
  virtual std::optional<std::string> defaultDeviceID() = 0;
  // `onChange` runs whenever the list, or a device's suspension, may have changed.
  [[nodiscard]] virtual concurrency::Observation observeChanges(std::function<void()> onChange) = 0;
  // The direct lookup by unique ID, which may find devices the list leaves out and may block.
  // Default: the listed device of that ID.
  virtual std::optional<CaptureDevice> deviceWithUniqueID(const std::string& uniqueID);
};

// The V4L2 capture nodes under `deviceDirectory` (video*): a node that VIDIOC_QUERYCAP reports
// as a video capture device is a camera, named by its card; its unique ID is its name under
// v4l/by-id, else its bus info. The default is the lowest-numbered camera. Changes come from
// inotify on the directory.
std::shared_ptr<CaptureDeviceSession> makeV4L2CameraSession(
    std::filesystem::path deviceDirectory = "/dev");

// A session that never lists anything.
std::shared_ptr<CaptureDeviceSession> makeEmptyCaptureDeviceSession();

}  // namespace platform::capture
