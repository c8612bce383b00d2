// PersonMatte: the personMatte group: whether the camera cutout runs here, an early model load,
// and the matte of every frame of a video written into one raw file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <halvard/person_matte/PersonMatteSweepStats.h>
#include <halvard/person_matte/PersonMatteWindow.h>
#include <native_bridge/GroupDescriptor.h>

namespace halvard::person_matte {

struct PersonMatte {
  PersonMatte() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  static constexpr int kDefaultLaneCount = 4;

  // False: the Neural Engine cutout does not run in this service. The model is not looked at.
  static bool isSupported(const std::string& model);
  // False, loading nothing.
  static bool prewarm(const std::string& model);

  // Mattes every frame of the video into `outputPath` as raw 1024 x 576 bytes per frame at
  // frame index x 589,824, on a thread of its own with max(1, min(laneCount, 16)) lanes (4 when
  // absent) over `window` (the whole frame when absent). An output path that names the video
  // itself (or a file of its recording) is refused before anything is touched. A cancelled call
  // ends early and still returns its statistics. Throws PersonMatteError, the media readers'
  // errors, or PlatformError for the output file.
  static PersonMatteSweepStats matteVideo(const std::string& videoPath,
                                          const std::string& modelDirectoryPath,
                                          const std::string& outputPath,
                                          const std::optional<PersonMatteWindow>& window,
                                          std::optional<std::int64_t> laneCount);

  // The system version the macOS 15 check of matteVideo compares. Linux has no counterpart:
  // unset, the check passes; tests set an older version to see the refusal.
  struct SystemVersion {
    int major = 0;
    int minor = 0;
  };
  static void setSystemVersionForTesting(std::optional<SystemVersion> version);
};

}  // namespace halvard::person_matte
