// NativeVideoScrubber: decodes one video on demand onto shared surfaces: a stream extended while
// the demand moves forward and restarted at a keyframe when it jumps, a skim of the nearest
// keyframe while the playhead moves, and a bounded cache of frames around the demand.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <halvard/media/VideoFile.h>
#include <halvard/native_scrubbing/NativeVideoScrubberOptions.h>
#include <halvard/native_scrubbing/VideoFrameIndex.h>
#include <halvard/surfaces/SharedSurface.h>
#include <platform/media/Asset.h>
#include <platform/media/DecodeOrderStream.h>
#include <platform/media/DecompressionSession.h>
#include <platform/surface/Surface.h>

namespace halvard::native_scrubbing {

// Threads: make(), start(), setDemand(), stop() and the statistics from any thread; the decode
// thread "native-scrubber" runs the decode loop; the sessions' output threads land pictures (the
// main session's several side by side); with a processor, the thread "native-scrubber.processing"
// processes them first. Locks nest in this order: condition_, cacheLock_, processingLock_,
// protectedDemandLock_, countersLock_. Events are sent with cacheLock_ held, on the thread that
// causes them; the handler must return quickly and must not call back into the scrubber.
class NativeVideoScrubber : public std::enable_shared_from_this<NativeVideoScrubber> {
 public:
  using Options = NativeVideoScrubberOptions;
  // A decoded picture: holding it keeps its surface out of the decoder's pool.
  using PixelBuffer = std::shared_ptr<const platform::surface::Surface>;

  // The surface property that carries a published surface's key.
  static constexpr const char* kSurfaceKeyProperty = "TesserineSharedSurfaceKey";
  static constexpr std::uint64_t kQuarantineNs = 150'000'000;
  static constexpr std::size_t kQuarantineLimit = 16;
  static constexpr std::int64_t kRetirementMargin = 48;
  static constexpr std::size_t kRecentRestartLimit = 8;

  struct Event {
    enum class Kind { kLanded = 1, kEvicted, kRetired };
    Kind kind = Kind::kLanded;
    std::int64_t frameIndex = 0;                             // landed, evicted
    std::shared_ptr<const surfaces::SharedSurface> surface;  // landed
    std::optional<std::uint64_t> contentHash;                // landed
    std::vector<std::string> surfaceKeys;                    // retired
  };
  using EventHandler = std::function<void(const Event&)>;

  struct DecodeCounters {
    std::int64_t streamRestartCount = 0;
    std::vector<std::string> recentRestarts;
    std::int64_t readFailureCount = 0;
    std::optional<std::string> lastReadError;
  };
  struct ProcessingStats {
    std::int64_t count = 0;
    double totalMs = 0;
  };

  // Opens the video's track, indexes its frames and makes both decoder sessions; nothing is
  // decoded before start() and a demand. Throws MediaError (no video track),
  // NativeScrubbingError (noSampleCursor, noFrames, decoderFailed; also for a picture size of
  // 0 or beyond 16384 on a side, which no decoder session can take).
  static std::shared_ptr<NativeVideoScrubber> make(std::shared_ptr<media::VideoFile> video,
                                                   Options options, EventHandler onEvent);
  ~NativeVideoScrubber();

  const VideoFrameIndex& index() const { return index_; }
  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  surfaces::SharedSurface::Format format() const { return format_; }
  const Options& options() const { return options_; }

  // Starts the decode thread and, with a processor, the processing thread. Once.
  void start();
  // The time the renderer shows now; any number (it maps to a frame). Returns at once. With an
  // `order`, a demand older than one already taken (a call that arrived earlier but ran later)
  // changes nothing; without, it is taken as the newest.
  void setDemand(double seconds, std::optional<std::uint64_t> order = std::nullopt);
  // Ends the threads without waiting for them; may be called more than once.
  void stop();

  // The demand as eviction and the matte sweep see it.
  std::optional<std::int64_t> protectedDemand() const;
  // Frames waiting for the processor or under processing.
  bool isProcessorBusy() const;
  // Frames in the cache and waiting for the processor, read together.
  std::pair<std::int64_t, std::int64_t> cachedAndPendingCounts() const;
  ProcessingStats processingStats() const;
  DecodeCounters decodeCounters() const;

  // A decoded frame arriving (the decoder's output; tests call it directly): cached at once, or
  // parked for the processor.
  void land(std::int64_t frameIndex, PixelBuffer pixelBuffer,
            std::optional<std::uint64_t> contentHash);

  // The eviction victims. Frames are ascending; the range is closed.
  static std::optional<std::int64_t> backwardVictim(const std::vector<std::int64_t>& cached,
                                                    std::int64_t protectedLow,
                                                    std::int64_t protectedHigh, std::int64_t step);
  // The frame inserted longest ago (smallest use) outside the range. Pairs of (frame, lastUse).
  static std::optional<std::int64_t> forwardVictim(
      const std::vector<std::pair<std::int64_t, std::int64_t>>& cached, std::int64_t protectedLow,
      std::int64_t protectedHigh);
  // The evicted times that stay quarantined at `nowNs`, oldest first: none older than 150 ms,
  // at most 16.
  static std::size_t quarantineDropCount(const std::vector<std::uint64_t>& evictedAtNs,
                                         std::uint64_t nowNs);
  // The nearest keyframe of a frame (a tie goes to the earlier one).
  static std::int64_t nearestKeyframe(const VideoFrameIndex& index, std::int64_t target);

  // Replaces the uptime clock of the quarantine (nanoseconds). For tests.
  void setUptimeClockForTesting(std::function<std::uint64_t()> clock);

 private:
  struct CachedFrame {
    std::shared_ptr<const surfaces::SharedSurface> surface;
    PixelBuffer pixelBuffer;
    std::int64_t lastUse = 0;
  };
  struct Quarantined {
    PixelBuffer pixelBuffer;
    std::uint64_t evictedAtNs = 0;
  };
  using Session = platform::media::DecompressionSession;

  NativeVideoScrubber(std::shared_ptr<media::VideoFile> video, Options options,
                      EventHandler onEvent);
  std::unique_ptr<Session> makeSession(int decoderThreadCount, int outputThreadCount);
  void onDecoded(const platform::media::MediaTime& time);
  void onPicture(PixelBuffer picture, const platform::media::MediaTime& time);

  // The decode thread.
  void run();
  void step(std::int64_t target, bool isMoving);
  void skim(std::int64_t keyframe);
  void decodeForward(std::int64_t target);
  bool canExtendStream(std::int64_t target);
  void restartStream(std::int64_t target);
  void recordRestart(std::int64_t target);
  void recordReadFailure(const std::string& text);
  // A picture that could not be put on a surface or kept there (a surface another process cut
  // short): counted with the read failures, without the decode thread's pause.
  void recordSurfaceFailure(const std::string& text);
  std::int64_t upperOf(std::int64_t target) const;
  // The first missing frame of the window from `target`, or none.
  std::optional<std::int64_t> firstMissing(std::int64_t low, std::int64_t high) const;
  bool isCached(std::int64_t frame) const;
  bool hasCachedFrame(std::int64_t within, std::int64_t frame) const;
  // REQUIRES: cacheLock_ and processingLock_ held.
  bool isPresentLocked(std::int64_t frame) const;
  std::optional<std::int64_t> streamNextFrame() const;

  // The cache (REQUIRES: cacheLock_ held).
  void insert(std::int64_t frameIndex, PixelBuffer pixelBuffer,
              std::optional<std::uint64_t> contentHash);
  void evictIfFull();
  // Evicts the cached frames from `low` to `high` whose surfaces another process has cut short,
  // counting each, so that they are decoded again onto whole surfaces; true when it evicted any.
  bool evictCutFrames(std::int64_t low, std::int64_t high);
  void releaseQuarantined();
  void retireReplacedSurfaces();
  // Removes the live keys whose surface id `isRetired` names and sends them in one `retired`.
  void retireKeys(const std::function<bool(std::uint32_t)>& isRetired);
  void emptyCache();
  // REQUIRES: processingLock_ held as well.
  void dropFarthestPending();
  // The processing thread.
  void runProcessing();
  std::int64_t demandOrZero() const;
  std::uint64_t uptimeNs() const;

  const std::shared_ptr<media::VideoFile> video_;
  const Options options_;
  const EventHandler onEvent_;
  std::shared_ptr<platform::media::Asset> asset_;
  platform::media::AssetTrack track_;
  VideoFrameIndex index_;
  // Per frame, the stored sample that carries it (where a stream starts).
  std::vector<platform::media::VideoSample> frameSamples_;
  std::int64_t width_ = 0;
  std::int64_t height_ = 0;
  surfaces::SharedSurface::Format format_ = surfaces::SharedSurface::Format::kNv12;
  std::function<std::uint64_t()> clock_;

  // The demand, as the decode thread sees it.
  mutable std::mutex conditionLock_;
  std::condition_variable condition_;
  std::optional<std::int64_t> demandFrameIndex_;  // guarded by conditionLock_
  std::uint64_t demandChangedAtNs_ = 0;           // guarded by conditionLock_
  bool isStopped_ = false;                        // guarded by conditionLock_
  std::uint64_t demandOrder_ = 0;                 // guarded by conditionLock_
  bool started_ = false;                          // guarded by conditionLock_

  mutable std::mutex protectedDemandLock_;
  std::optional<std::int64_t> protectedDemand_;  // guarded by protectedDemandLock_
  bool isMovingBackward_ = false;                // guarded by protectedDemandLock_
  std::int64_t backwardStepFrameCount_ = 1;      // guarded by protectedDemandLock_
  std::uint64_t protectedDemandOrder_ = 0;       // guarded by protectedDemandLock_

  // The frame cache and its surfaces.
  mutable std::mutex cacheLock_;
  std::map<std::int64_t, CachedFrame> cache_;             // guarded by cacheLock_
  std::int64_t useCounter_ = 0;                           // guarded by cacheLock_
  std::map<std::string, std::uint32_t> liveSurfaceKeys_;  // guarded by cacheLock_
  std::deque<Quarantined> quarantine_;                    // guarded by cacheLock_
  // Frames the decoder gave out that are on their way to a surface (a count per frame).
  std::map<std::int64_t, int> converting_;  // guarded by cacheLock_

  // The processor's work.
  mutable std::mutex processingLock_;
  std::condition_variable processingCondition_;
  std::map<std::int64_t, PixelBuffer> pending_;       // guarded by processingLock_
  std::optional<std::int64_t> processingFrameIndex_;  // guarded by processingLock_
  bool processingStopped_ = false;                    // guarded by processingLock_
  mutable std::mutex processingStatsLock_;
  ProcessingStats processingStats_;  // guarded by processingStatsLock_

  // Decode thread only.
  std::unique_ptr<Session> mainSession_;
  std::unique_ptr<Session> skimSession_;
  std::unique_ptr<platform::media::DecodeOrderStream> stream_;
  // Written by the decode thread, read by the statistics.
  mutable std::mutex countersLock_;
  DecodeCounters counters_;  // guarded by countersLock_
};

}  // namespace halvard::native_scrubbing
