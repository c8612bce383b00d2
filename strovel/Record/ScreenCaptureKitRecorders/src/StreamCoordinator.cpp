/*
 * Takes samples from a capture stream, counts their statuses, and passes complete frames, audio
 * buffers and stop errors to the handlers that were set. Handlers run on the calling thread,
 * outside the lock. A background thread empties the status counts at a fixed interval and logs
 * them as a summary. Geometry of recent frames is kept in a global list, so that a bare sample
 * buffer can later be turned back into a captured frame. Helpers release a sample queue, check
 * disk space and give every stop an error to report.
 */
#include <strovel/ScreenCaptureKitRecorders/StreamCoordinator.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <platform/concurrency/ThreadName.h>
#include <strovel/Configuration/StrovelError.h>

namespace strovel {

using platform::capture::CapturedSample;
using platform::capture::FrameStatus;

std::optional<CapturedFrame> CapturedFrame::fromValidSample(const CapturedSample& s) {
  if (s.status != FrameStatus::complete || !s.sampleBuffer) return std::nullopt;
  return CapturedFrame{*s.sampleBuffer, s.contentRect, s.contentScale, s.scaleFactor};
}

namespace {

// The attachments of recent frames by image, newest last.
struct FrameAttachments {
  // Weak, so that remembering a frame does not keep its image alive. Its expiry also shows that
  // the address next to it no longer identifies that image.
  std::weak_ptr<platform::media::PixelBuffer> image;
  const platform::media::PixelBuffer* address = nullptr;
  platform::capture::ScreenRect contentRect;
  double contentScale = 1;
  double scaleFactor = 1;
};
constexpr std::size_t kRememberedFrames = 64;
std::mutex attachmentsMutex;
std::deque<FrameAttachments> attachments;  // guarded by attachmentsMutex

}  // namespace

void CapturedFrame::remember(const CapturedFrame& frame) {
  const auto& image = frame.sampleBuffer.imageBuffer();
  if (!image) return;
  std::lock_guard lock(attachmentsMutex);
  attachments.push_back(
      {image, image.get(), frame.contentRect, frame.contentScale, frame.scaleFactor});
  // Dropped after the push, so the list holds at most 64 entries: the 65th frame pushes out the
  // oldest, which can then no longer be looked up.
  if (attachments.size() > kRememberedFrames) attachments.pop_front();
}

std::optional<CapturedFrame> CapturedFrame::fromValidSampleBuffer(
    const platform::media::SampleBuffer& sampleBuffer) {
  const auto& image = sampleBuffer.imageBuffer();
  if (!image) return std::nullopt;
  std::lock_guard lock(attachmentsMutex);
  // Searched from the newest entry back: an image that was remembered more than once, as happens
  // when a buffer is reused, gives its latest geometry.
  for (auto it = attachments.rbegin(); it != attachments.rend(); ++it) {
    // A live weak reference at the same address is the same image.
    if (it->address == image.get() && !it->image.expired()) {
      return CapturedFrame{sampleBuffer, it->contentRect, it->contentScale, it->scaleFactor};
    }
  }
  return std::nullopt;
}

std::string frameStatusDescription(int code) {
  // Indexed by the numeric value of FrameStatus, so the order here must follow that enum.
  static const char* const kNames[] = {"complete",  "idle",    "blank",
                                       "suspended", "started", "stopped"};
  if (code < 0 || code > 5) return "@unknown";
  return kNames[code];
}

StreamCoordinator::StreamCoordinator(const std::string& id, platform::log::Logger logger,
                                     double summaryIntervalSeconds)
    : logger_(std::move(logger)), loggerSource_("StreamCoordinator: " + id) {
  summaryThread_ = std::jthread([this, summaryIntervalSeconds](std::stop_token stop) {
    summaryLoop(stop, summaryIntervalSeconds);
  });
}

// The summary thread uses this object's members, so it must have ended before they are destroyed.
// The stop request also wakes it from its wait, so the join does not last a whole interval.
StreamCoordinator::~StreamCoordinator() {
  summaryThread_.request_stop();
  if (summaryThread_.joinable()) summaryThread_.join();
}

void StreamCoordinator::handle(const CapturedSample& sample) {
  if (verboseLogging_.load() && logger_.isEnabled(platform::log::LogLevel::debug)) {
    logger_.debug("Stream did output sample buffer", {{"isValid", "true"}}, loggerSource_);
  }
  // Frames already carry host-clock times: there is nothing to re-time.
  auto frame = createCapturedFrame(sample);
  if (frame && frameHandler_) frameHandler_(*frame);
}

void StreamCoordinator::handleAudio(const platform::media::SampleBuffer& buffer) {
  if (verboseLogging_.load() && logger_.isEnabled(platform::log::LogLevel::debug)) {
    logger_.debug("Stream did output sample buffer", {{"isValid", "true"}}, loggerSource_);
  }
  if (!audioHandler_) return;
  audioHandler_(buffer.withTiming(buffer.presentationTimeStamp(),
                                  platform::media::MediaTime::invalid(), buffer.duration()));
}

// Returns nothing for a sample that is not a complete frame. The status is counted first, so
// rejected samples appear in the summary as well. The reasons for a rejection are logged only with
// verbose logging on.
std::optional<CapturedFrame> StreamCoordinator::createCapturedFrame(const CapturedSample& s) {
  const int code = static_cast<int>(s.status);
  {
    std::lock_guard lock(mutex_);
    ++frameStatuses_[code];
  }
  const bool reasons =
      verboseLogging_.load() && logger_.isEnabled(platform::log::LogLevel::warning);
  if (s.status != FrameStatus::complete) {
    if (s.status != FrameStatus::idle && logger_.isEnabled(platform::log::LogLevel::debug)) {
      logger_.debug("Received SCFrameStatus", {{"metadata", frameStatusDescription(code)}},
                    loggerSource_);
    }
    if (reasons) {
      logger_.warning("Can't create CapturedFrame, incorrect SCFrameStatus",
                      {{"attachments", "[status: " + frameStatusDescription(code) + "]"}},
                      loggerSource_);
    }
    return std::nullopt;
  }
  auto frame = CapturedFrame::fromValidSample(s);
  // Remembered before the frame goes to the handler, so that code further on can already find its
  // geometry through fromValidSampleBuffer().
  if (frame) CapturedFrame::remember(*frame);
  if (!frame && reasons) {
    logger_.warning("Can't create CapturedFrame, content rectangle/scale/factor",
                    {{"attachments", "[status: complete]"}}, loggerSource_);
  }
  return frame;
}

void StreamCoordinator::stopped(std::exception_ptr error) {
  if (stopHandler_) stopHandler_(error);
}

// Covers only the time since the last summary, because summaryLoop() takes the counts away.
// Unknown codes share one text, hence the addition: codes 7 and 9 seen 2 and 1 times give
// "@unknown" 3.
std::map<std::string, std::int64_t> StreamCoordinator::statusCounts() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::int64_t> counts;
  for (auto [code, n] : frameStatuses_) counts[frameStatusDescription(code)] += n;
  return counts;
}

void StreamCoordinator::summaryLoop(std::stop_token stop, double intervalSeconds) {
  platform::concurrency::setCurrentThreadName("StreamCoordinator.Summary");
  const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(intervalSeconds));
  auto next = std::chrono::steady_clock::now() + interval;
  while (true) {
    std::map<int, std::int64_t> taken;
    {
      std::unique_lock lock(mutex_);
      // The predicate is always false, so only the deadline or a stop request ends the wait. On a
      // stop, counts gathered since the last summary are not logged.
      wake_.wait_until(lock, stop, next, [] { return false; });
      if (stop.stop_requested()) return;
      // Swapping leaves an empty map for the next interval and lets the formatting below run
      // without the lock, so samples are not held up by it.
      taken.swap(frameStatuses_);
    }
    // Counted from the previous deadline rather than from now, so the time spent on logging does
    // not shift later summaries.
    next += interval;
    std::vector<std::pair<std::string, std::int64_t>> pairs;
    std::int64_t total = 0;
    for (auto [code, n] : taken) {
      auto text = frameStatusDescription(code);
      auto it = std::find_if(pairs.begin(), pairs.end(), [&](auto& p) { return p.first == text; });
      if (it == pairs.end()) {
        pairs.emplace_back(text, n);
      } else {
        it->second += n;
      }
      total += n;
    }
    // Sorted by text: 290 complete and 10 idle samples print as [("complete", 290), ("idle", 10)]
    // with a total of 300.
    std::sort(pairs.begin(), pairs.end());
    if (logger_.isEnabled(platform::log::LogLevel::debug)) {
      std::string summary = "[";
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) summary += ", ";
        summary += "(\"" + pairs[i].first + "\", " + std::to_string(pairs[i].second) + ")";
      }
      summary += "]";
      logger_.debug("SCFrameStatus summary for last 5 seconds",
                    {{"summary", summary}, {"total", std::to_string(total)}}, loggerSource_);
    }
  }
}

void releaseSampleQueue(std::shared_ptr<platform::concurrency::SerialQueue>& queue) {
  // When this runs on the queue itself, the reference moves to a new thread and is dropped there,
  // so the queue is not destroyed from its own thread if this was the last reference. The reset
  // below then finds a null pointer.
  if (queue && queue->isCurrent()) std::thread([q = std::move(queue)] {}).detach();
  queue.reset();
}

bool isVolumeLowOnDiskSpace(const std::filesystem::path& path,
                            const platform::log::Logger& logger) {
  struct statvfs fs {};
  if (statvfs(path.c_str(), &fs) != 0) {
    logger.warning("Could not compute free disk space");
    return false;
  }
  // Both factors are widened before the multiplication. For example, 1000 free blocks of 4096
  // bytes give 4096000 bytes, which does not count as low: only zero does.
  const unsigned long long available =
      static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_frsize);
  logger.debug("Now available opportunistic disk space: " + std::to_string(available) + " bytes");
  return available == 0;
}

// Never returns null. An error that came with the stop is passed on unchanged, even when the disk
// is full; the disk space matters only when there is none.
std::exception_ptr createErrorFromStopError(std::exception_ptr error, bool isLowDiskSpace,
                                            const platform::log::Logger& logger) {
  if (error) return error;
  if (isLowDiskSpace) {
    logger.debug("ScreenCaptureKit stopped without error, low disk space.");
    return std::make_exception_ptr(StrovelError(StrovelError::ErrorType::internalError,
                                                "nil error from ScreenCaptureKit", std::nullopt,
                                                UserMessage::screenCaptureKitStoppedLowDiskSpace));
  }
  return std::make_exception_ptr(
      StrovelError(StrovelError::ErrorType::internalError,
                   "ScreenCaptureKit stopped without reporting any error information."));
}

}  // namespace strovel
