// CameraSync: the cameraSync group: how late a recording's camera is against its microphone.
#pragma once

#include <optional>
#include <string>

#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSCallback.h>

#include "halvard/camera_sync/CameraDelayMeasurement.h"

namespace halvard::camera_sync {

struct CameraSync {
  CameraSync() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  // Blocking work on a thread of its own; a cancelled task ends it with a cancellation error.
  static CameraDelayMeasurement measureCameraDelay(
      const std::string& webcamPath, const std::string& microphonePath,
      const std::optional<native_bridge::JSCallback<double>>& onProgress);
};

}  // namespace halvard::camera_sync
