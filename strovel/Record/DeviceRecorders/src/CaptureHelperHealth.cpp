// The capture engine's health log, starvation and stall detection, drops and microphone modes.
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include <platform/concurrency/ThreadName.h>
#include <platform/media/SampleAttachments.h>
#include <strovel/DeviceRecorders/CaptureHelper.h>
#include <strovel/Session/MediaTimeText.h>

namespace strovel {

namespace {

namespace media = platform::media;

// Counts delivered and repeated samples and turns the counts into a health line every 30 seconds.
// The sample path feeds it: a repeat opens a starvation period, and the next delivered sample
// closes it and logs its length. For audio with a silence detector, a separate thread puts stall
// checks on the sample queue, which compare the wall clock with the time of the last delivery.
// setup() starts both timers, and stopTimers() ends them on cleanup or destruction.
constexpr auto kHealthInterval = std::chrono::seconds(30);
// The same interval as a number for the frame rate; change both together, or the logged rate is
// wrong.
constexpr double kHealthIntervalSeconds = 30.0;
constexpr auto kStallFirstCheck = std::chrono::milliseconds(1000);
constexpr auto kStallCheckInterval = std::chrono::milliseconds(500);
constexpr double kStallThreshold = 1.0;  // seconds without a buffer

double wallClockNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The format must take exactly one double. Text beyond 63 characters is cut off.
std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Gives "nil" both for a missing attachment and for one that is not a string.
std::string attachmentText(const media::SampleBuffer& sample, const char* key) {
  const auto* value = sample.attachment(key);
  const auto* text = value ? std::get_if<std::string>(value) : nullptr;
  return text ? *text : "nil";
}

}  // namespace

// The stall timer: a thread that, after a first second and then every half second, puts a
// check on the sample queue. The checks hold the engine weakly.
struct CaptureHelper::StallTimer {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::jthread thread;  // last: stopped and joined first
};

void CaptureHelper::countDeliveredSample() {
  healthFramesReceived_.fetch_add(1);
  const double now = wallClockNow();
  lastCaptureOutputTime_.store(now);
  std::optional<double> started;
  {
    // Reading and clearing under one lock makes a starvation period end once, with one warning.
    // The log call stays outside the lock.
    std::lock_guard lock(healthMutex_);
    started = healthStarvationStart_;
    healthStarvationStart_.reset();
  }
  if (started) {
    logger_.warning("Camera recovered from starvation.",
                    {{"gapDuration", formatted("%.3f", now - *started) + "s"}}, loggerSource_);
  }
}

void CaptureHelper::countRepeatedFrame(const MediaTime& repeatAddedTime) {
  healthFramesRepeated_.fetch_add(1);
  {
    std::lock_guard lock(healthMutex_);
    // The start is set by the first repeat only and dated back to the last real frame. With a
    // repeat at 100.0 that was added after 0.5 seconds, the start is 99.5; a frame delivered at
    // 101.2 then logs a gap of 1.700s.
    if (!healthStarvationStart_) {
      healthStarvationStart_ = wallClockNow() - repeatAddedTime.seconds();
    }
  }
  logger_.debug("Repeating capture frame.", {{"after", secondsText(repeatAddedTime)}},
                loggerSource_);
}

void CaptureHelper::startHealthTimer() {
  std::weak_ptr<CaptureHelper> weak = weak_from_this();
  healthTimer_ = platform::concurrency::RunLoop::main().scheduleRepeating(kHealthInterval, [weak] {
    if (auto self = weak.lock()) self->logHealth();
  });
}

void CaptureHelper::logHealth() {
  // exchange reads and resets in one step, so a sample counted at the same moment falls into this
  // period or the next and is not lost. 900 samples in a period give 30.00 fps.
  const std::int64_t received = healthFramesReceived_.exchange(0);
  const std::int64_t repeated = healthFramesRepeated_.exchange(0);
  platform::log::Metadata metadata{
      {"framesReceived", std::to_string(received)},
      {"fps", formatted("%.2f", static_cast<double>(received) / kHealthIntervalSeconds)}};
  const bool video = frameRepeaterEnabled_;
  if (video) {
    metadata["framesRepeated"] = std::to_string(repeated);
    std::optional<double> started;
    {
      std::lock_guard lock(healthMutex_);
      started = healthStarvationStart_;
    }
    if (started) metadata["ongoingStarvation"] = formatted("%.2f", wallClockNow() - *started) + "s";
  }
  if (video && repeated > 0) {
    logger_.warning("Capture health.", metadata, loggerSource_);
  } else {
    logger_.notice("Capture health.", metadata, loggerSource_);
  }
}

void CaptureHelper::startAudioStallDetection() {
  if (!audioSilenceDetector_) return;
  // Starts the measurement now, so the first check does not compare against a time that no sample
  // has set.
  lastCaptureOutputTime_.store(wallClockNow());
  // Before the first buffer a stall is dated from now, not from the system's launch.
  std::weak_ptr<CaptureHelper> weak = weak_from_this();
  const MediaTime started = hostClock_->now();
  // Goes through the sample queue, which the input's handlers and the stall checks use too, so the
  // detector's calls from there follow one another.
  sampleBufferQueue_->async([weak, started] {
    if (auto self = weak.lock()) self->audioSilenceDetector_->stallDetectionStarted(started);
  });
  auto timer = std::make_shared<StallTimer>();
  auto queue = sampleBufferQueue_;
  // The thread gets a plain pointer to the timer, since a shared one would keep the timer alive
  // from its own thread.
  timer->thread = std::jthread([weak, queue, raw = timer.get()](std::stop_token stop) {
    platform::concurrency::setCurrentThreadName("AudioStallCheck");
    auto next = std::chrono::steady_clock::now() + kStallFirstCheck;
    std::unique_lock lock(raw->mutex);
    while (!stop.stop_requested()) {
      // The predicate is constantly false, so the wait ends at the deadline or on a stop request,
      // and the next line tells the two apart.
      if (raw->wake.wait_until(lock, stop, next, [] { return false; })) break;
      if (stop.stop_requested()) break;
      // Counted from the previous deadline and not from now, so delays do not add up: the checks
      // fall at 1.0, 1.5, 2.0 seconds.
      next += kStallCheckInterval;
      queue->async([weak] {
        if (auto self = weak.lock()) self->checkAudioStall();
      });
    }
  });
  audioStallCheckTimer_ = timer;
}

void CaptureHelper::checkAudioStall() {
  if (!audioSilenceDetector_) return;
  // While no sample comes, this reports again at each check, not just once per stall.
  if (wallClockNow() - lastCaptureOutputTime_.load() > kStallThreshold) {
    audioSilenceDetector_->stallDetected();
  }
}

// Takes the timer out under the lock and joins without it, so a second call finds nothing to stop.
void CaptureHelper::stopTimers() {
  healthTimer_.cancel();
  std::shared_ptr<StallTimer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::move(audioStallCheckTimer_);
  }
  if (timer) {
    timer->thread.request_stop();
    if (timer->thread.get_id() != std::this_thread::get_id()) {
      timer->thread = std::jthread();  // joins
    }
  }
}

void CaptureHelper::logMicrophoneMode() {
  // Linux has no system-wide microphone modes: both are always the standard one.
  logger_.notice("Microphone mode at capture start.",
                 {{"activeMicrophoneMode", "standard"}, {"preferredMicrophoneMode", "standard"}},
                 loggerSource_);
}

void CaptureHelper::captureOutputDidDrop(const SampleBuffer& sample) {
  const MediaTime pts = sample.presentationTimeStamp();
  auto clock = input_->synchronizationClock();
  // Without a clock the sample's own time is on the uptime clock already.
  const MediaTime converted = clock ? clock->convertToHostTime(pts) : pts;
  logger_.warning(
      "Dropped sample buffer.",
      {{"sampleBuffer.presentationTimeStamp", secondsText(pts)},
       {"convertedPTS", secondsText(converted)},
       {"duration", media::mediaTimeDescription(sample.duration())},
       {"droppedFrameReason", attachmentText(sample, media::kDroppedFrameReasonAttachment)},
       {"droppedFrameReasonInfo",
        attachmentText(sample, media::kDroppedFrameReasonInfoAttachment)}},
      loggerSource_);
}

}  // namespace strovel
