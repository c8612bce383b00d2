#include <halvard/person_matte/FrameMatter.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteSweep.h>
#include <platform/concurrency/ParallelLoop.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "SweepFrameSource.h"

namespace halvard::person_matte {

namespace pmedia = platform::media;

struct PersonMatteSweep::Worker {
  std::unique_ptr<PersonMatteNetwork> network;
  std::unique_ptr<PersonMatteInputs> inputs;
  // A second set of planes for run(), which fills one set while the network reads the other.
  std::unique_ptr<PersonMatteInputs> spare;
};

namespace {

// The first error any lane raised; later ones are dropped.
class FailureBox {
 public:
  void store(std::exception_ptr error) {
    std::lock_guard guard(lock_);
    if (!stored_) stored_ = std::move(error);
  }
  bool holdsError() const {
    std::lock_guard guard(lock_);
    return stored_ != nullptr;
  }
  void rethrowIfAny() const {
    std::lock_guard guard(lock_);
    if (stored_) std::rethrow_exception(stored_);
  }

 private:
  mutable std::mutex lock_;
  std::exception_ptr stored_;
};

// The two sets of input planes of a lane in run(): its filler prepares a frame into a free set
// while its network mattes the set filled before.
class LaneHandoff {
 public:
  struct Filled {
    int set = 0;
    std::int64_t frameIndex = 0;
  };

  // A free set, or nothing once the network has gone.
  std::optional<int> takeFree() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return !free_.empty() || networkGone_; });
    if (networkGone_) return std::nullopt;
    const int set = free_.back();
    free_.pop_back();
    return set;
  }
  void giveBack(int set) {
    change([&] { free_.push_back(set); });
  }
  void pass(Filled filled) {
    change([&] { filled_.push_back(filled); });
  }
  // The next filled set, or nothing once the filler has ended and every set has been taken.
  std::optional<Filled> takeFilled() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return !filled_.empty() || fillerEnded_; });
    if (filled_.empty()) return std::nullopt;
    const Filled next = filled_.front();
    filled_.pop_front();
    return next;
  }
  void fillerEnds() {
    change([&] { fillerEnded_ = true; });
  }
  void networkEnds() {
    change([&] { networkGone_ = true; });
  }

 private:
  // Changes the state under the lock and wakes both threads.
  template <class Change>
  void change(Change&& apply) {
    {
      std::lock_guard guard(lock_);
      apply();
    }
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> free_{1, 0};
  std::deque<Filled> filled_;
  bool fillerEnded_ = false;
  bool networkGone_ = false;
};

}  // namespace

PersonMatteSweep::PersonMatteSweep(std::shared_ptr<media::VideoFile> video,
                                   std::vector<pmedia::MediaTime> frameTimes,
                                   const CompiledModels& compiledModels, const MatteWindow& window,
                                   int laneCount, NetworkLoading loading,
                                   SweepFrameReader::Factory openReader)
    : video_(std::move(video)),
      frameTimes_(std::move(frameTimes)),
      window_(window),
      openReader_(openReader ? std::move(openReader) : SweepFrameReader::open) {
  const int lanes = std::clamp(laneCount, 1, kMaxLaneCount);
  std::lock_guard lock(PersonMatteNetwork::firstUseLock());
  for (int i = 0; i < lanes; ++i) {
    auto worker = std::make_unique<Worker>();
    worker->network = std::make_unique<PersonMatteNetwork>(compiledModels, loading);
    // The lanes already run side by side: each lane's passes stay on its own thread, so that no
    // lane waits on helpers that the other lanes keep busy.
    worker->inputs = std::make_unique<PersonMatteInputs>(window_, worker->network->coarseSize(),
                                                         worker->network->contextSize(), 0);
    worker->network->matte(*worker->inputs);  // warm-up on the fresh planes
    workers_.push_back(std::move(worker));
  }
}

PersonMatteSweep::~PersonMatteSweep() = default;

std::vector<FrameRange> PersonMatteSweep::mergeContiguous(const std::vector<FrameRange>& ranges) {
  std::vector<FrameRange> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && merged.back().upper == range.lower) {
      merged.back().upper = range.upper;
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

std::optional<std::int64_t> PersonMatteSweep::frameIndex(
    const pmedia::MediaTime& time, const std::vector<pmedia::MediaTime>& times) {
  std::int64_t lo = 0, hi = static_cast<std::int64_t>(times.size());
  while (lo < hi) {
    const std::int64_t mid = lo + (hi - lo - 1) / 2;
    const auto order = times[static_cast<std::size_t>(mid)] <=> time;
    if (order == 0) return mid;
    if (order < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::nullopt;
}

void PersonMatteSweep::runLane(const FrameRange& frames, Worker& worker, bool wantsGuide,
                               const Probe& shouldYield, const LaneFrame& onFrame,
                               const Probe& isCancelled) {
  SweepFrameSource source(*video_, frameTimes_, {frames}, openReader_);
  std::vector<std::uint8_t> matte(kMatteBytes);
  std::vector<std::uint8_t> guide;
  while (auto frame = source.next(isCancelled)) {
    while (shouldYield() && !isCancelled()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    worker.inputs->prepare(*frame->image);
    FrameMatter::matteBytes(worker.network->matte(*worker.inputs), matte);
    if (wantsGuide) worker.inputs->copyGuide(guide);
    onFrame(frame->index, matte, wantsGuide ? &guide : nullptr);
    if (isCancelled()) break;
  }
  if (!isCancelled()) {
    if (auto missing = source.missing(); !missing.empty()) {
      throw PersonMatteError::missingFrames(missing);
    }
  }
}

PersonMatteSweep::Result PersonMatteSweep::run(const std::vector<FrameRange>& segments,
                                               const OnFrame& onFrame, const Probe& isCancelled) {
  Result result;
  for (const auto& segment : segments) result.frameCount += segment.count();
  const auto startedAt = std::chrono::steady_clock::now();
  if (result.frameCount > 0) {
    // One decoder reads every frame once and the lanes take them as they come free: lanes that
    // each opened a reader at their own start would each decode from the key frame before it,
    // which in a video of few key frames is most of the video again per lane.
    SweepFrameSource source(*video_, frameTimes_, mergeContiguous(segments), openReader_);
    for (auto& worker : workers_) {
      if (!worker->spare) {
        worker->spare = std::make_unique<PersonMatteInputs>(window_, worker->network->coarseSize(),
                                                            worker->network->contextSize(), 0);
      }
    }
    FailureBox failure;
    const Probe stopping = [&] { return isCancelled() || failure.holdsError(); };
    std::vector<LaneHandoff> handoffs(workers_.size());
    // Thread 2i fills lane i's planes, thread 2i + 1 runs its network.
    platform::concurrency::concurrentPerform(
        static_cast<std::int64_t>(2 * workers_.size()), "matte-lane", [&](std::int64_t thread) {
          Worker& worker = *workers_[static_cast<std::size_t>(thread / 2)];
          LaneHandoff& handoff = handoffs[static_cast<std::size_t>(thread / 2)];
          const std::array<PersonMatteInputs*, 2> sets{worker.inputs.get(), worker.spare.get()};
          if (thread % 2 == 0) {
            try {
              while (!stopping()) {
                const auto set = handoff.takeFree();
                if (!set) break;
                auto frame = source.next(stopping);
                if (!frame) break;
                sets[static_cast<std::size_t>(*set)]->prepare(*frame->image);
                handoff.pass({*set, frame->index});
              }
            } catch (...) {
              failure.store(std::current_exception());
            }
            handoff.fillerEnds();
            return;
          }
          try {
            std::vector<std::uint8_t> matte(kMatteBytes);
            while (const auto filled = handoff.takeFilled()) {
              if (stopping()) break;
              FrameMatter::matteBytes(
                  worker.network->matte(*sets[static_cast<std::size_t>(filled->set)]), matte);
              handoff.giveBack(filled->set);
              onFrame(filled->frameIndex, matte);
              if (stopping()) break;
            }
          } catch (...) {
            failure.store(std::current_exception());
          }
          handoff.networkEnds();
        });
    failure.rethrowIfAny();
    if (!isCancelled()) {
      if (auto missing = source.missing(); !missing.empty()) {
        throw PersonMatteError::missingFrames(missing);
      }
    }
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
  return result;
}

void PersonMatteSweep::runSegments(const std::vector<FrameRange>& segments, bool wantsGuide,
                                   const Probe& shouldYield, const OnSegmentFrame& onFrame,
                                   const Probe& isCancelled) {
  if (segments.size() > workers_.size()) {
    throw std::invalid_argument(std::to_string(segments.size()) + " segments for " +
                                std::to_string(workers_.size()) + " lanes");
  }
  FailureBox failure;
  const Probe stopping = [&] { return isCancelled() || failure.holdsError(); };
  platform::concurrency::concurrentPerform(
      static_cast<std::int64_t>(segments.size()), "matte-lane", [&](std::int64_t segment) {
        const auto lane = static_cast<std::size_t>(segment);
        try {
          runLane(
              segments[lane], *workers_[lane], wantsGuide, shouldYield,
              [&](std::int64_t index, std::span<const std::uint8_t> matte,
                  const std::vector<std::uint8_t>* guide) {
                onFrame(lane, index, matte,
                        guide ? std::optional<std::vector<std::uint8_t>>(*guide) : std::nullopt);
              },
              stopping);
        } catch (...) {
          failure.store(std::current_exception());
        }
      });
  failure.rethrowIfAny();
}

}  // namespace halvard::person_matte
