// PersonMatte: the personMatte group: whether the camera cutout runs here, an early model load,
// and the matte of every frame of a video written into one raw file.
#pragma once

#include <cstddef>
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
  // What a burst of matteVideo calls holds at once, however many come: each lane of a run is a
  // network, two sets of input planes and two threads (about 60 MB with the stand-in model), so
  // the process runs at most two runs (each a blocking call that waits for one of these places
  // of its own, without a thread), whose lanes together are at most kLanesAtOnce: a run asks
  // for at most that many, and one of more lanes than are free waits until the other ends.
  static constexpr std::size_t kConcurrentRuns = 2;
  static constexpr int kLanesAtOnce = 8;

  // False: the Neural Engine cutout does not run in this service. The model is not looked at.
  static bool isSupported(const std::string& model);
  // False, loading nothing.
  static bool prewarm(const std::string& model);

  // Mattes every frame of the video into `outputPath` as raw 1024 x 576 bytes per frame at
  // frame index x 589,824, with max(1, min(laneCount, 8)) lanes (4 when absent) over `window`
  // (the whole frame when absent), as blocking work. An output path that names one of the run's
  // inputs (the video, a file of its recording, a file of the model) is refused, and the output
  // checked (platform::media::checkExportTarget), before the networks load. The mattes are
  // written into a file beside the output that is put in its place only once every frame is in
  // it: a cancelled call throws CancellationError (the application's "AbortError") and a failed
  // one its error, and either leaves an earlier file at the output as it was, with nothing
  // beside it. Throws PersonMatteError, the media readers' errors, MediaError (unwritable) for
  // an output naming a model file, or PlatformError for the output file.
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
