// The scrubber's creation, threads, demand and decode loop; what becomes of a decoded picture is
// in NativeVideoScrubberCache.cpp.
#include <halvard/native_scrubbing/NativeScrubbingError.h>
#include <halvard/native_scrubbing/NativeVideoScrubber.h>
#include <halvard/surfaces/PixelContentHash.h>
#include <platform/concurrency/Parallelism.h>
#include <platform/concurrency/ThreadName.h>
#include <platform/media/PlatformError.h>
#include <platform/surface/SurfaceError.h>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/pixfmt.h>
}

#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace halvard::native_scrubbing {

using platform::media::MediaTime;
using platform::media::PlatformError;
using surfaces::SharedSurface;

namespace {

std::uint64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

constexpr auto kIdleWait = std::chrono::milliseconds(50);
constexpr auto kReadFailurePause = std::chrono::milliseconds(5);
// The largest picture side the decoder sessions and surfaces take.
constexpr int kMaximumSide = 16384;

// The main session's output threads: a picture's copy onto its surface and its hash take about
// as long as its decode on all cores, and a new surface (until the pool holds the cache's worth)
// several times that, so a few threads side by side keep up with the decoder.
int mainOutputThreadCount() {
  const auto cores = static_cast<int>(platform::concurrency::availableParallelism());
  return std::clamp(cores / 3, 1, 4);
}

}  // namespace

NativeVideoScrubber::NativeVideoScrubber(std::shared_ptr<media::VideoFile> video, Options options,
                                         EventHandler onEvent)
    : video_(std::move(video)), options_(std::move(options)), onEvent_(std::move(onEvent)) {}

NativeVideoScrubber::~NativeVideoScrubber() = default;

std::shared_ptr<NativeVideoScrubber> NativeVideoScrubber::make(
    std::shared_ptr<media::VideoFile> video, Options options, EventHandler onEvent) {
  std::shared_ptr<NativeVideoScrubber> s(
      new NativeVideoScrubber(std::move(video), std::move(options), std::move(onEvent)));
  s->clock_ = monotonicNs;
  s->demandChangedAtNs_ = monotonicNs();
  s->asset_ = s->video_->makeAsset();
  s->track_ = s->video_->videoTrack(*s->asset_);
  std::vector<platform::media::VideoSample> samples;
  try {
    samples = platform::media::VideoSampleTable::read(*s->asset_, s->track_.streamIndex).samples();
  } catch (const PlatformError&) {
    throw NativeScrubbingError::noSampleCursor();
  }
  s->index_ = VideoFrameIndex::make(samples, s->track_.segments);
  s->frameSamples_.resize(s->index_.frames().size());
  std::vector<bool> seen(s->index_.frames().size(), false);
  for (const auto& sample : samples) {
    if (const auto f = s->index_.frameIndex(sample.presentationTime); f && !seen[*f]) {
      s->frameSamples_[*f] = sample;
      seen[*f] = true;
    }
  }
  if (!s->track_.format) throw NativeScrubbingError::noFrames();
  const AVCodecParameters& parameters = s->track_.format->parameters();
  s->width_ = parameters.width;
  s->height_ = parameters.height;
  // A picture the decoder cannot size (a GIF whose screen claims 65535x65535 reads as 0x0) would
  // never land: every demand would restart the stream at once, for ever.
  if (s->width_ <= 0 || s->height_ <= 0 || s->width_ > kMaximumSide || s->height_ > kMaximumSide) {
    throw NativeScrubbingError::decoderFailed(PlatformError::kCodeInvalidArgument);
  }
  if (s->options_.format) {
    s->format_ = *s->options_.format;
  } else {
    const bool fullRange =
        parameters.color_range == AVCOL_RANGE_JPEG || parameters.format == AV_PIX_FMT_YUVJ420P;
    s->format_ = fullRange ? SharedSurface::Format::kBgra : SharedSurface::Format::kNv12;
  }
  s->mainSession_ = s->makeSession(0, mainOutputThreadCount());
  // The skim decodes one keyframe at a time: frame threads would only delay its picture (they
  // give one out once several samples are in, or at the end of the stream) and cost their
  // threads and contexts.
  s->skimSession_ = s->makeSession(1, 1);
  return s;
}

std::unique_ptr<NativeVideoScrubber::Session> NativeVideoScrubber::makeSession(
    int decoderThreadCount, int outputThreadCount) {
  const auto output = format_ == SharedSurface::Format::kBgra
                          ? Session::OutputFormat::kBgra
                          : Session::OutputFormat::kNv12VideoRange;
  try {
    // The session is invalidated by the decode thread before the scrubber can go.
    return Session::make(
        track_.format, output, decoderThreadCount,
        [this](PixelBuffer picture, const MediaTime& time) { onPicture(std::move(picture), time); },
        [this](const MediaTime& time) { onDecoded(time); }, outputThreadCount);
  } catch (const PlatformError& error) {
    throw NativeScrubbingError::decoderFailed(error.code());
  }
}

void NativeVideoScrubber::onDecoded(const MediaTime& time) {
  const auto f = index_.frameIndex(time);
  if (!f) return;
  std::lock_guard cacheGuard(cacheLock_);
  ++converting_[*f];
}

void NativeVideoScrubber::onPicture(PixelBuffer picture, const MediaTime& time) {
  const auto f = index_.frameIndex(time);
  if (!f) return;
  if (!picture) {
    recordSurfaceFailure("Frame " + std::to_string(*f) + " could not be put on a surface");
  } else if (options_.processor) {
    land(*f, std::move(picture), std::nullopt);
  } else {
    try {
      const std::uint64_t hash = surfaces::PixelContentHash::of(*picture);
      land(*f, std::move(picture), hash);
    } catch (const platform::surface::SurfaceError& error) {
      // Cut short by another process since the picture went onto it: the frame does not land,
      // and the surface does not go back into the pool.
      recordSurfaceFailure(error.message());
    }
  }
  std::lock_guard cacheGuard(cacheLock_);
  if (auto it = converting_.find(*f); it != converting_.end() && --it->second == 0) {
    converting_.erase(it);
  }
}

void NativeVideoScrubber::start() {
  {
    std::lock_guard lock(conditionLock_);
    if (started_) return;
    started_ = true;
  }
  std::weak_ptr<NativeVideoScrubber> weak = weak_from_this();
  std::thread([weak] {
    platform::concurrency::setCurrentThreadName("native-scrubber");
    if (auto self = weak.lock()) self->run();
  }).detach();
  if (options_.processor) {
    std::thread([weak] {
      platform::concurrency::setCurrentThreadName("native-scrubber.processing");
      if (auto self = weak.lock()) self->runProcessing();
    }).detach();
  }
}

void NativeVideoScrubber::stop() {
  {
    std::lock_guard lock(conditionLock_);
    isStopped_ = true;
    condition_.notify_all();
  }
  std::lock_guard lock(processingLock_);
  processingStopped_ = true;
  processingCondition_.notify_all();
}

void NativeVideoScrubber::setDemand(double seconds, std::optional<std::uint64_t> order) {
  const std::int64_t i = index_.frameIndex(seconds);
  // Each of the two sections keeps the newest order it took, since two calls may pass each
  // other between them.
  auto isStale = [&order](std::uint64_t& newest) {
    if (!order) return false;
    if (*order < newest) return true;
    newest = *order;
    return false;
  };
  {
    std::lock_guard lock(protectedDemandLock_);
    if (isStale(protectedDemandOrder_)) return;
    if (protectedDemand_ && *protectedDemand_ != i) {
      isMovingBackward_ = i < *protectedDemand_;
      if (isMovingBackward_) backwardStepFrameCount_ = *protectedDemand_ - i;
    }
    protectedDemand_ = i;
  }
  std::lock_guard lock(conditionLock_);
  if (isStale(demandOrder_)) return;
  if (!demandFrameIndex_ || *demandFrameIndex_ != i) {
    demandFrameIndex_ = i;
    demandChangedAtNs_ = clock_();
    condition_.notify_all();
  }
}

std::optional<std::int64_t> NativeVideoScrubber::protectedDemand() const {
  std::lock_guard lock(protectedDemandLock_);
  return protectedDemand_;
}

NativeVideoScrubber::DecodeCounters NativeVideoScrubber::decodeCounters() const {
  std::lock_guard lock(countersLock_);
  return counters_;
}

std::int64_t NativeVideoScrubber::upperOf(std::int64_t target) const {
  return std::min(target + options_.prefetchAheadFrameCount, index_.count() - 1);
}

void NativeVideoScrubber::run() {
  std::unique_lock lock(conditionLock_);
  while (!isStopped_) {
    if (demandFrameIndex_) {
      const std::int64_t d = *demandFrameIndex_;
      bool evicted = false;
      {
        std::lock_guard cacheGuard(cacheLock_);
        evicted = evictCutFrames(d, upperOf(d));
      }
      // The stream has passed those frames (and may still hold the ones after them): they come
      // again from a new one.
      if (evicted) stream_.reset();
      if (firstMissing(d, upperOf(d))) {
        const double elapsed = static_cast<double>(clock_() - demandChangedAtNs_) / 1e9;
        lock.unlock();
        step(d, options_.movingIntervalSeconds > elapsed);
        lock.lock();
        continue;
      }
    }
    condition_.wait_for(lock, kIdleWait);
  }
  lock.unlock();
  for (auto* session : {&mainSession_, &skimSession_}) {
    if (*session) (*session)->invalidate();
  }
  std::lock_guard cacheGuard(cacheLock_);
  emptyCache();
}

std::int64_t NativeVideoScrubber::nearestKeyframe(const VideoFrameIndex& index,
                                                  std::int64_t target) {
  const std::int64_t before = index.keyframeAtOrBefore(target);
  std::optional<std::int64_t> after;
  for (std::int64_t f = target + 1; f < index.count(); ++f) {
    if (index.frames()[f].isKeyframe) {
      after = f;
      break;
    }
  }
  if (after && (*after - target) < (target - before)) return *after;
  return before;
}

void NativeVideoScrubber::step(std::int64_t target, bool isMoving) {
  const std::int64_t k = nearestKeyframe(index_, target);
  const std::int64_t distance = k > target ? k - target : target - k;
  if (isMoving && !isCached(target) && !hasCachedFrame(distance, target) && !isCached(k) &&
      skimSession_) {
    skim(k);
  }
  decodeForward(target);
}

void NativeVideoScrubber::skim(std::int64_t keyframe) {
  std::unique_ptr<platform::media::DecodeOrderStream> cursor;
  try {
    cursor = platform::media::DecodeOrderStream::open(asset_, track_.streamIndex,
                                                      frameSamples_[keyframe]);
  } catch (const PlatformError& error) {
    recordReadFailure(options_.readsSamplesAsOnMacOS12
                          ? NativeScrubbingError::sampleUnreadable().description()
                          : error.localizedDescription());
    return;
  }
  if (!cursor->current()) return;
  skimSession_->decode(*cursor->current());
  skimSession_->finishStream();
}

void NativeVideoScrubber::recordReadFailure(const std::string& text) {
  recordSurfaceFailure(text);
  std::this_thread::sleep_for(kReadFailurePause);
}

void NativeVideoScrubber::recordSurfaceFailure(const std::string& text) {
  std::lock_guard lock(countersLock_);
  ++counters_.readFailureCount;
  counters_.lastReadError = text;
}

std::optional<std::int64_t> NativeVideoScrubber::streamNextFrame() const {
  if (!stream_) return std::nullopt;
  return index_.frameIndex(stream_->presentationTimeStamp());
}

bool NativeVideoScrubber::canExtendStream(std::int64_t target) {
  if (!stream_) return false;
  auto n = streamNextFrame();
  if (!n) return false;
  // Pictures the decoder still holds come out as the stream goes on: they are its next frames.
  for (const auto& time : mainSession_->heldPresentationTimes()) {
    if (const auto f = index_.frameIndex(time); f && *f < *n) n = f;
  }
  const auto m = firstMissing(target, upperOf(target));
  if (!m) return true;
  if (*m < *n - 4) return false;
  const std::int64_t k = index_.keyframeAtOrBefore(*m);
  return *n >= k - 4;
}

void NativeVideoScrubber::recordRestart(std::int64_t target) {
  std::string next = "no stream";
  if (stream_) {
    const auto n = streamNextFrame();
    next = n ? std::to_string(*n) : "unknown time";
  }
  const auto missing = firstMissing(target, upperOf(target));
  const auto [cached, pending] = cachedAndPendingCounts();
  std::string line = "target " + std::to_string(target) + " firstMissing " +
                     (missing ? std::to_string(*missing) : "-") + " next " + next + " cached " +
                     std::to_string(cached) + " pending " + std::to_string(pending);
  std::lock_guard lock(countersLock_);
  ++counters_.streamRestartCount;
  counters_.recentRestarts.push_back(std::move(line));
  while (counters_.recentRestarts.size() > kRecentRestartLimit) {
    counters_.recentRestarts.erase(counters_.recentRestarts.begin());
  }
}

void NativeVideoScrubber::restartStream(std::int64_t target) {
  // The old stream's pictures come out and the decoder is ready for a keyframe.
  mainSession_->finishStream();
  recordRestart(target);
  stream_.reset();
  const std::int64_t k = index_.keyframeAtOrBefore(target);
  try {
    stream_ =
        platform::media::DecodeOrderStream::open(asset_, track_.streamIndex, frameSamples_[k]);
  } catch (const PlatformError& error) {
    recordReadFailure(options_.readsSamplesAsOnMacOS12
                          ? NativeScrubbingError::sampleUnreadable().description()
                          : error.localizedDescription());
  }
}

void NativeVideoScrubber::decodeForward(std::int64_t target) {
  const std::int64_t reach = options_.prefetchAheadFrameCount;
  const std::int64_t last = index_.count() - 1;
  std::int64_t upper = std::min(target + reach, last);
  if (!firstMissing(target, upper) || !mainSession_) return;
  if (!canExtendStream(target)) restartStream(target);
  std::int64_t want = target;
  std::int64_t fed = 0;
  const std::int64_t feedLimit = 2 * options_.forwardReachFrameCount;
  while (stream_ && firstMissing(want, upper)) {
    for (;;) {
      const auto p = streamNextFrame();
      // A sample the index does not hold: the call ends rather than feeding it again.
      if (!p) {
        mainSession_->waitForAsynchronousFrames();
        return;
      }
      if (fed > 0) {
        std::optional<std::int64_t> demand;
        {
          std::lock_guard lock(conditionLock_);
          demand = demandFrameIndex_;
        }
        if (demand && *demand != want) {
          if (!canExtendStream(*demand)) {
            mainSession_->waitForAsynchronousFrames();
            return;
          }
          want = *demand;
          upper = std::min(want + reach, last);
        }
      }
      if (!stream_->current()) {
        stream_.reset();
        return;
      }
      mainSession_->decode(*stream_->current());
      ++fed;
      if (!stream_->step()) {
        if (const auto error = stream_->error()) {
          recordReadFailure(options_.readsSamplesAsOnMacOS12
                                ? NativeScrubbingError::sampleUnreadable().description()
                                : error->localizedDescription());
        }
        // The end of the track: every picture it holds comes out.
        mainSession_->finishStream();
        stream_.reset();
        return;
      }
      if (*p > upper + 4) break;
      if (fed > feedLimit) break;
    }
    // Pictures the decoder has given out count as present while they go onto their surfaces,
    // so the next pass need not wait for the output threads.
    mainSession_->takeAvailableFrames();
    if (fed > feedLimit) return;
  }
}

}  // namespace halvard::native_scrubbing
