// PersonMatteSweep: mattes many frames of one video at once in parallel lanes, each with a
// network and input planes of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <halvard/media/VideoFile.h>
#include <halvard/person_matte/FrameRange.h>
#include <halvard/person_matte/MatteWindow.h>
#include <halvard/person_matte/PersonMatteInputs.h>
#include <halvard/person_matte/PersonMatteModels.h>
#include <halvard/person_matte/PersonMatteNetwork.h>
#include <halvard/person_matte/SweepFrameReader.h>
#include <platform/media/MediaTime.h>

namespace halvard::person_matte {

// One run at a time (the runs share the workers); both entry points block until every lane has
// ended. Callbacks are called from the lanes' threads, several at once.
class PersonMatteSweep {
 public:
  // Each lane loads a network and opens a decoder: more than this many are not made.
  static constexpr int kMaxLaneCount = 16;

  struct Result {
    std::int64_t frameCount = 0;
    double seconds = 0;
  };
  // The frame's index and its matte (kMatteBytes, valid during the call only).
  using OnFrame = std::function<void(std::int64_t frameIndex, std::span<const std::uint8_t>)>;
  // The segment's index, the frame's index, the matte and, when asked for, the guide (the
  // window's colour planes as the network saw them, kGuideBytes, the callee's to keep).
  using OnSegmentFrame = std::function<void(std::size_t segment, std::int64_t frameIndex,
                                            std::span<const std::uint8_t> matte,
                                            std::optional<std::vector<std::uint8_t>> guide)>;
  using Probe = std::function<bool()>;

  // Builds max(1, min(laneCount, kMaxLaneCount)) workers under the network's first-use lock,
  // each warmed with one matte. Throws the first error of a network, its inputs or a warm-up.
  PersonMatteSweep(std::shared_ptr<media::VideoFile> video,
                   std::vector<platform::media::MediaTime> frameTimes,
                   const CompiledModels& compiledModels, const MatteWindow& window, int laneCount,
                   NetworkLoading loading = {}, SweepFrameReader::Factory openReader = {});
  ~PersonMatteSweep();

  int laneCount() const { return static_cast<int>(workers_.size()); }
  const MatteWindow& window() const { return window_; }

  // Mattes the segments (non-empty, in order, inside the frames): one reader at a time decodes
  // them in order (one per run of contiguous segments) and each frame goes to the next lane
  // free, which fills one set of planes while its network mattes the other. Returns the
  // segments' total frame count and the run's wall time; a cancelled run returns normally.
  // Throws the first error any lane met, or PersonMatteError (missingFrames) naming the frames
  // the reader never delivered.
  Result run(const std::vector<FrameRange>& segments, const OnFrame& onFrame,
             const Probe& isCancelled);
  // Segment i on lane i (at most laneCount() segments), each lane with a reader of its own;
  // before each frame a lane waits in 2 ms steps while `shouldYield` answers true. Throws the
  // first error any lane met.
  void runSegments(const std::vector<FrameRange>& segments, bool wantsGuide,
                   const Probe& shouldYield, const OnSegmentFrame& onFrame,
                   const Probe& isCancelled);

  // Each range joined to the previous one when it starts where that one ends.
  static std::vector<FrameRange> mergeContiguous(const std::vector<FrameRange>& ranges);
  // The index of `time` in the ascending times, by exact comparison; nothing when absent.
  static std::optional<std::int64_t> frameIndex(
      const platform::media::MediaTime& time, const std::vector<platform::media::MediaTime>& times);

 private:
  struct Worker;
  using LaneFrame = std::function<void(std::int64_t frameIndex, std::span<const std::uint8_t>,
                                       const std::vector<std::uint8_t>* guide)>;
  void runLane(const FrameRange& frames, Worker& worker, bool wantsGuide, const Probe& shouldYield,
               const LaneFrame& onFrame, const Probe& isCancelled);

  std::shared_ptr<media::VideoFile> video_;
  std::vector<platform::media::MediaTime> frameTimes_;
  MatteWindow window_;
  std::vector<std::unique_ptr<Worker>> workers_;
  SweepFrameReader::Factory openReader_;
};

}  // namespace halvard::person_matte
