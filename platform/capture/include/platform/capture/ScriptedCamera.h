// ScriptedCamera: a camera for machines and tests without one: listed formats, a configuration
// lock that another process holding its node file takes away, and the scripted input's moving
// picture at the active format.
#pragma once

#include <filesystem>
#include <mutex>

#include <platform/capture/CameraDevice.h>

namespace platform::capture {

class ChangeHandlers;

// Threads: as CameraDevice.
class ScriptedCamera : public CameraDevice {
 public:
  // The formats in the given order; the first is active. Throws std::invalid_argument for no
  // formats, or one of a size or frame rate the scripted input cannot play.
  ScriptedCamera(std::filesystem::path node, std::vector<CameraFormat> formats);

  std::vector<CameraFormat> formats() override { return formats_; }
  CameraFormat activeFormat() override;
  void lockForConfiguration() override;
  void unlockForConfiguration() override;
  bool isLockedForConfiguration() const override;
  void setActiveFormat(const CameraFormat& format) override;
  concurrency::Observation observeActiveFormat(std::function<void()> onChange) override;
  std::shared_ptr<CaptureInput> makeInput() override;

  // A format of `fps` frames a second (1/fps, in thousandths of a frame for fractional rates).
  static CameraFormat format(int width, int height, double fps);

 private:
  const std::filesystem::path node_;
  const std::vector<CameraFormat> formats_;
  mutable std::mutex mutex_;
  CameraFormat active_;  // guarded by mutex_
  int locks_ = 0;        // guarded by mutex_
  // Shared with the observations, which may outlive the camera.
  const std::shared_ptr<ChangeHandlers> handlers_;
};

}  // namespace platform::capture
