// CameraMatting: the person matte of every frame a camera scrubber decodes, from memory, the
// video's matte cache or the network, written into the frame's alpha; and the background sweep
// that fills the cache chunk by chunk around the demanded frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <halvard/media/VideoFile.h>
#include <halvard/native_scrubbing/FrameProcessing.h>
#include <halvard/native_scrubbing/MatteMemory.h>
#include <halvard/person_matte/FrameMatter.h>
#include <halvard/person_matte/MatteCache.h>
#include <halvard/person_matte/MatteCompositor.h>
#include <halvard/person_matte/MatteWindow.h>
#include <halvard/person_matte/PersonMatteModels.h>
#include <platform/media/MediaTime.h>

namespace halvard::native_scrubbing {

// process() on the scrubber's processing thread, one frame at a time; the sweep on its own
// thread "camera-matting.sweep"; stop(), counters() and the flags from any thread.
class CameraMatting : public FrameProcessing, public std::enable_shared_from_this<CameraMatting> {
 public:
  static constexpr int kSweepLaneCount = 3;

  struct Counters {
    std::int64_t computed = 0;
    std::int64_t fromMemory = 0;
    std::int64_t fromDisk = 0;
  };

  // A flag set once and never cleared.
  class StopFlag {
   public:
    void set() {
      std::lock_guard guard(lock_);
      value_ = true;
    }
    bool isSet() const {
      std::lock_guard guard(lock_);
      return value_;
    }

   private:
    mutable std::mutex lock_;
    bool value_ = false;
  };

  // Locates the model's programs, reads the frame times, finds the person window, opens the
  // matte cache (under `cacheRoot`, else the video's own root) and loads the network and the
  // compositor. Throws the person matte's and the media readers' errors.
  static std::shared_ptr<CameraMatting> make(std::shared_ptr<media::VideoFile> video,
                                             const std::string& videoPath, std::int64_t frameCount,
                                             const std::string& model,
                                             const std::string& modelDirectory,
                                             const std::optional<std::filesystem::path>& cacheRoot,
                                             bool waitsForStoredMattes);
  ~CameraMatting() override;

  // The frame's matte into its alpha, in place. Throws the network's and the compositor's
  // errors, or CancellationError when it would wait for a chunk after stop().
  void process(std::int64_t frameIndex, const platform::surface::Surface& pixelBuffer) override;

  // Reports the stored chunks now and after every stored chunk; sweeps the missing chunks on a
  // thread of its own unless the cache is complete or cannot be used. Once.
  void startSweep(std::function<std::int64_t()> demandedFrame, std::function<bool()> isLiveBusy,
                  std::function<void(std::int64_t, std::int64_t)> onProgress);
  // Ends the sweep and any wait for a chunk, without waiting for them.
  void stop();

  Counters counters() const;
  bool canSweep() const { return canSweep_; }
  bool sweepFailed() const { return sweepFailedFlag_.isSet(); }
  const person_matte::MatteWindow& window() const { return window_; }
  const std::shared_ptr<person_matte::MatteCache>& cache() const { return cache_; }
  MatteMemory& memory() { return memory_; }

  // The matte of a frame: memory, then the stored chunk, then the network.
  std::vector<std::uint8_t> matte(std::int64_t frameIndex,
                                  const platform::media::SurfacePixelBuffer& frame);

 private:
  CameraMatting() = default;
  void runSweep(const std::function<std::int64_t()>& demandedFrame,
                const std::function<bool()>& shouldYield);
  void count(std::int64_t Counters::*field);

  person_matte::MatteWindow window_;
  std::shared_ptr<person_matte::MatteCache> cache_;
  std::shared_ptr<media::VideoFile> video_;
  std::vector<platform::media::MediaTime> frameTimes_;
  person_matte::CompiledModels compiledModels_;
  std::unique_ptr<person_matte::FrameMatter> matter_;
  std::unique_ptr<person_matte::MatteCompositor> compositor_;
  MatteMemory memory_;
  mutable std::mutex countersLock_;
  Counters counters_;  // guarded by countersLock_
  bool canSweep_ = false;
  bool waitsForStoredMattes_ = false;
  StopFlag stopFlag_;
  StopFlag sweepFailedFlag_;
  std::mutex listenerLock_;
  std::function<void()> removeStoredListener_;  // guarded by listenerLock_
};

}  // namespace halvard::native_scrubbing
