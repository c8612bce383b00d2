// CameraDevice: one camera as a recorder drives it: its capture formats, the active one, the
// configuration lock that another process can hold, and the capture input at the active format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <platform/capture/CaptureInput.h>
#include <platform/concurrency/Observation.h>
#include <platform/media/MediaTime.h>

namespace platform::capture {

struct CameraFormat {
  int width = 0;  // pixels
  int height = 0;
  // The shortest time between frames the format offers (1/30 s for 30 frames a second).
  media::MediaTime frameDuration;
  // The four-character code of the pixels the camera sends ("420v", "yuvs", "jpeg", "BGRA").
  std::string pixelFormat = "420v";

  // "<420v 1280x720 30 fps>", for logs.
  std::string description() const;
  bool operator==(const CameraFormat&) const = default;
};

// A configuration lock that could not be taken, with the process that holds the camera when
// one can be named.
class CameraLockError : public std::runtime_error {
 public:
  CameraLockError(const std::string& what, std::optional<int> holderPid)
      : std::runtime_error(what), holderPid_(holderPid) {}
  std::optional<int> holderPid() const { return holderPid_; }

 private:
  std::optional<int> holderPid_;
};

// Threads: every member may be called from any thread. The lock counts within this process
// (each successful lockForConfiguration() wants one unlockForConfiguration()); it fails while
// another process holds the camera's node open. Format handlers run on the thread that changed
// the format, with no lock held.
class CameraDevice {
 public:
  virtual ~CameraDevice() = default;
  // In the device's own order.
  virtual std::vector<CameraFormat> formats() = 0;
  virtual CameraFormat activeFormat() = 0;
  // Throws CameraLockError.
  virtual void lockForConfiguration() = 0;
  virtual void unlockForConfiguration() = 0;
  virtual bool isLockedForConfiguration() const = 0;
  // REQUIRES: locked. Throws CameraLockError when not locked, std::invalid_argument for a format
  // the device does not list.
  virtual void setActiveFormat(const CameraFormat& format) = 0;
  [[nodiscard]] virtual concurrency::Observation observeActiveFormat(
      std::function<void()> onChange) = 0;
  // An input of the frames at the format active when it starts (NV12 from a V4L2 camera).
  // Throws what the device throws when it cannot be opened.
  virtual std::shared_ptr<CaptureInput> makeInput() = 0;
};

// A camera of a V4L2 capture node: the formats it can send in a form we convert (NV12, YUYV,
// UYVY, YUV 4:2:0, BGR, RGB, MJPEG) from VIDIOC_ENUM_FMT, ENUM_FRAMESIZES and
// ENUM_FRAMEINTERVALS (a stepwise range as its largest size and shortest interval); the active
// one from G_FMT and G_PARM, set through S_FMT and S_PARM; frames streamed through mmap buffers,
// stamped with the driver's monotonic times and converted to NV12. Throws std::runtime_error
// when the node cannot be opened or is no streaming capture device.
std::shared_ptr<CameraDevice> openV4L2Camera(const std::string& node);

}  // namespace platform::capture
