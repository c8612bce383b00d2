#include <halvard/person_matte/FrameMatter.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteSweep.h>
#include <platform/concurrency/ThreadName.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace halvard::person_matte {

namespace pmedia = platform::media;

struct PersonMatteSweep::Worker {
  std::unique_ptr<PersonMatteNetwork> network;
  std::unique_ptr<PersonMatteInputs> inputs;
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

// Runs body(i) for i in 0 ..< count on threads of their own and returns when all have ended.
void concurrentPerform(std::size_t count, const std::function<void(std::size_t)>& body) {
  std::vector<std::thread> lanes;
  lanes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    lanes.emplace_back([&body, i] {
      platform::concurrency::setCurrentThreadName("matte-lane-" + std::to_string(i));
      body(i);
    });
  }
  for (auto& lane : lanes) lane.join();
}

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

std::vector<std::vector<FrameRange>> PersonMatteSweep::splitIntoLanes(
    const std::vector<FrameRange>& segments, int laneCount) {
  std::int64_t total = 0;
  for (const auto& segment : segments) total += segment.count();
  const std::int64_t lanes =
      laneCount <= 0
          ? 1
          : std::min<std::int64_t>(static_cast<std::int64_t>(segments.size()), laneCount);
  std::vector<std::vector<FrameRange>> blocks;
  std::vector<FrameRange> current;
  std::int64_t cumulative = 0;
  for (const auto& segment : segments) {
    cumulative += segment.count();
    current.push_back(segment);
    const auto closed = static_cast<std::int64_t>(blocks.size());
    if (closed < lanes - 1 && lanes * cumulative >= total * (closed + 1)) {
      blocks.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) blocks.push_back(std::move(current));
  return blocks;
}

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
  const auto count = static_cast<std::int64_t>(frameTimes_.size());
  const pmedia::MediaTime start = frameTimes_[static_cast<std::size_t>(frames.lower)];
  const pmedia::MediaTime end = frames.upper >= count
                                    ? pmedia::MediaTime::positiveInfinity()
                                    : frameTimes_[static_cast<std::size_t>(frames.upper)];
  std::unique_ptr<SweepFrameReader> reader = openReader_(*video_, start, end);
  struct CancelOnExit {
    SweepFrameReader& reader;
    ~CancelOnExit() { reader.cancel(); }
  } cancelOnExit{*reader};

  std::vector<std::uint8_t> matte(kMatteBytes);
  std::vector<std::uint8_t> guide;
  std::vector<bool> done(static_cast<std::size_t>(frames.count()), false);
  std::int64_t doneCount = 0;
  if (!isCancelled()) {
    while (auto sample = reader->next()) {
      const auto& image = sample->imageBuffer();
      std::int64_t index = -1;
      if (image) {
        index = frameIndex(sample->presentationTimeStamp(), frameTimes_).value_or(-1);
      }
      const bool selected = index >= frames.lower && index < frames.upper &&
                            !done[static_cast<std::size_t>(index - frames.lower)];
      if (!selected) {
        if (isCancelled()) break;
        continue;
      }
      while (shouldYield() && !isCancelled()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      worker.inputs->prepare(*image);
      FrameMatter::matteBytes(worker.network->matte(*worker.inputs), matte);
      if (wantsGuide) worker.inputs->copyGuide(guide);
      onFrame(index, matte, wantsGuide ? &guide : nullptr);
      done[static_cast<std::size_t>(index - frames.lower)] = true;
      ++doneCount;
      if (isCancelled()) break;
    }
  }
  if (const auto error = reader->endError()) throw PersonMatteError::unreadableVideo(*error);
  if (!isCancelled() && doneCount != frames.count()) {
    std::vector<std::int64_t> missing;
    for (std::int64_t i = frames.lower; i < frames.upper; ++i) {
      if (!done[static_cast<std::size_t>(i - frames.lower)]) missing.push_back(i);
    }
    throw PersonMatteError::missingFrames(missing);
  }
}

PersonMatteSweep::Result PersonMatteSweep::run(const std::vector<FrameRange>& segments,
                                               const OnFrame& onFrame, const Probe& isCancelled) {
  const auto lanes = splitIntoLanes(segments, laneCount());
  FailureBox failure;
  const auto startedAt = std::chrono::steady_clock::now();
  const Probe stopping = [&] { return isCancelled() || failure.holdsError(); };
  const Probe never = [] { return false; };
  const LaneFrame passOn = [&](std::int64_t index, std::span<const std::uint8_t> matte,
                               const std::vector<std::uint8_t>*) { onFrame(index, matte); };
  concurrentPerform(lanes.size(), [&](std::size_t lane) {
    try {
      for (const FrameRange& range : mergeContiguous(lanes[lane])) {
        if (stopping()) return;
        runLane(range, *workers_[lane], false, never, passOn, stopping);
      }
    } catch (...) {
      failure.store(std::current_exception());
    }
  });
  failure.rethrowIfAny();
  Result result;
  for (const auto& segment : segments) result.frameCount += segment.count();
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
  concurrentPerform(segments.size(), [&](std::size_t lane) {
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
