// The capture engine's set-up: starting the input and proving its frames and its clock.
#include <cmath>
#include <condition_variable>
#include <utility>
#include <vector>

#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CurrentTask.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/DeviceRecorders/CaptureHelper.h>
#include <strovel/DeviceRecorders/DeviceError.h>
#include <strovel/ScreenCaptureKitRecorders/VideoSize.h>
#include <strovel/Session/MediaTimeText.h>
#include <strovel/Utilities/Timeout.h>

namespace strovel {

namespace {

namespace media = platform::media;

// Starts the input, then proves in turn that samples arrive, that the input's clock can be trusted
// and that the frame spacing is plausible. The sample path runs at the same time and fills the
// ring buffer, while setup() waits on it through a hook that is called after each append. The
// outcome of the clock check decides whether samples are timed by the input's clock or by their
// arrival. Finally, with dynamic video size, a captured frame fixes the output size and the pool
// for turned frames. The checks depend on this order, since each reads what the earlier steps have
// left in the buffer.
constexpr double kStartTimeout = 3.0;     // seconds
// Applies to each wait separately. With a distrusted clock the limits add up to 3 + 5 + 1 + 5 = 14
// seconds.
constexpr double kFrameTimeout = 5.0;     // seconds
constexpr double kClockCheckDelay = 1.0;  // seconds
constexpr double kMaxClockDelta = 0.1;    // seconds
constexpr double kMaxLastFrameDelta = 1.0;
constexpr double kMaxOutputWidth = 4096;
constexpr double kMaxOutputHeight = 2304;

std::string decimal(double value) { return secondsText(value); }

}  // namespace

// Throws when the input does not start in time, when two samples do not arrive in time, or when a
// later check finds the stream unusable. A distrusted clock is no error; the engine goes on with
// arrival times.
void CaptureHelper::setup() {
  logger_.debug("Starting AVCaptureSession.", {}, loggerSource_);
  const StrovelError startTimeout(StrovelError::ErrorType::internalError,
                                  "Timeout waiting for AVCaptureSession.startRunning: " + id_,
                                  std::nullopt, firstFrameTimeoutUserMessage_);
  // The task holds its own reference to the input, and the predicate lets a start that has run out
  // of time notice that it was cancelled.
  withTimeout(kStartTimeout, startTimeout, [input = input_] {
    input->startRunning([] { return platform::concurrency::isCurrentTaskCancelled(); });
  });
  logger_.notice("Started AVCaptureSession.", {}, loggerSource_);

  if (!older_) {
    if (assetWriterSettings().mediaType == media::MediaType::audio) logMicrophoneMode();
    startHealthTimer();
    startAudioStallDetection();
  }

  const StrovelError frameTimeout(
      StrovelError::ErrorType::internalError,
      (isContinutityCamera_ ? "Timeout waiting for frame Continuity Camera: "
                            : "Timeout waiting for frame CaptureHelper: ") +
          id_,
      std::nullopt, firstFrameTimeoutUserMessage_);
  logger_.debug("Waiting for ring buffer to have two frames", {}, loggerSource_);
  SampleBuffer kept =
      withTimeout(kFrameTimeout, frameTimeout, [this] { return waitForTwoFrames(); });
  logger_.notice("Ring buffer has two frames", {}, loggerSource_);

  auto clock = input_->synchronizationClock();
  const std::string clockText = clock ? clock->description() : "nil";
  logger_.debug("Validating if synchronisation clock is behaving sane.",
                {{"synchronizationClock", clockText}}, loggerSource_);
  // From here on the sample path uses the clock. A sample that slips in before the lock below
  // already has its clock time, and converting its own presentation time again gives it the same
  // kind of time.
  isClockTrusted_.store(validateSessionClock(kClockCheckDelay));
  if (isClockTrusted_.load()) {
    logger_.notice("Validated synchronisation clock, will use clock times.",
                   {{"synchronizationClock", clockText}}, loggerSource_);
    // The samples kept so far were timed by their arrival, while the clock was not yet trusted:
    // they take their clock times too, so that the next sample does not come before them.
    if (clock) {
      // Blocks appends while the buffer is read, emptied and refilled, so no live sample lands
      // between the old ones. The inner list named kept hides the outer sample of that name, which
      // stays as it was.
      std::lock_guard fanOut(fanOutMutex_);
      std::vector<std::pair<SampleBuffer, MediaTime>> kept;
      for (const auto& [sample, time] : buffer_) {
        kept.emplace_back(sample, clock->convertToHostTime(sample.presentationTimeStamp()));
      }
      buffer_.clear();
      for (auto& each : kept) buffer_.append(std::move(each));
    }
  } else {
    logger_.warning(
        "Clock doesn't behave as expected, using host time instead. Audio sync might be affected.",
        {{"synchronizationClock", clockText}}, loggerSource_);
    logger_.debug("Clearing buffer, because it has invalid times", {}, loggerSource_);
    std::function<void()> hook;
    {
      std::lock_guard fanOut(fanOutMutex_);
      buffer_.clear();
      std::lock_guard lock(mutex_);
      hook = bufferChanged_;
    }
    if (hook) hook();
    logger_.debug("Cleared buffer", {}, loggerSource_);
    logger_.debug("Waiting again for ring buffer to have two frames", {}, loggerSource_);
    // Replaces the sample from the first wait by one from the refilled buffer, so the size below
    // comes from a frame that arrived after the clearing.
    kept = withTimeout(kFrameTimeout, frameTimeout, [this] { return waitForTwoFrames(); });
  }

  logger_.debug("Validating frame duration.", {}, loggerSource_);
  std::vector<SampleBuffer> frames;
  for (const auto& [sample, time] : buffer_) frames.push_back(sample);
  // An implausible spacing is normally just a warning. The one combination tested below, that
  // device with video, ends the set-up with an error.
  if (validateFrameDuration(frames)) {
    logger_.notice("Frame duration valid.", {}, loggerSource_);
  } else {
    logger_.warning("Frame duration not as expected, this might result in corrupt recordings.", {},
                    loggerSource_);
    if (isElgatoCamLink4K_ && assetWriterSettings().mediaType == media::MediaType::video) {
      logger_.error(
          "Detected unexpected frame rate from Elgato CamLink 4K video stream, this will result "
          "in a black video recording. Aborting.",
          {}, loggerSource_);
      throw DeviceError::make(DeviceError::Case::unexpectedFramerate);
    }
  }

  if (useDynamicVideoSize_) useFirstFrameSize(kept);
  logger_.notice("Setup completed", {}, loggerSource_);
}

// Returns the newest buffered sample as soon as there are two, which is the least that
// validateFrameDuration can compare. bufferChanged_ has room for one hook, so two waits at the
// same time would displace each other.
media::SampleBuffer CaptureHelper::waitForTwoFrames() {
  if (buffer_.count() >= 2) {
    if (auto last = buffer_.last()) return last->first;
  }
  struct Wait {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<SampleBuffer> sample;
  };
  // Shared with the hook, because the sample path may still be running its copy of the hook after
  // this method has given up and returned.
  auto wait = std::make_shared<Wait>();
  // The hook runs on the sample path after every append (under the fan-out lock); it hands over
  // the newest sample once there are two, and removes itself.
  std::function<void()> hook = [this, wait] {
    if (buffer_.count() < 2) return;
    auto last = buffer_.last();
    if (!last) return;
    {
      // Released before wait->mutex is taken, and the waiting side lets go of wait->mutex before
      // it takes mutex_. The two are never held together, so they cannot block each other.
      std::lock_guard lock(mutex_);
      bufferChanged_ = nullptr;
    }
    std::lock_guard lock(wait->mutex);
    wait->sample = last->first;
    wait->done.notify_all();
  };
  {
    // Looks again under the fan-out lock before installing the hook. Without this, a second sample
    // arriving after the first look would be appended with no hook to announce it, and the wait
    // would go on until another sample came.
    std::lock_guard fanOut(fanOutMutex_);
    if (buffer_.count() >= 2) {
      if (auto last = buffer_.last()) return last->first;
    }
    std::lock_guard lock(mutex_);
    bufferChanged_ = hook;
  }
  std::unique_lock lock(wait->mutex);
  while (!wait->sample) {
    if (platform::concurrency::isCurrentTaskCancelled()) {
      // Given up (the time-out struck): frames that come later complete nothing.
      lock.unlock();
      std::lock_guard state(mutex_);
      bufferChanged_ = nullptr;
      throw platform::concurrency::CancellationError();
    }
    // Wakes every 10 milliseconds, because a cancellation does not signal this condition variable
    // and would otherwise go unnoticed.
    wait->done.wait_for(lock, std::chrono::milliseconds(10));
  }
  return *wait->sample;
}

// Runs four tests, and the first one that fails makes the clock untrusted: the time advances, the
// conversion gives the present host time, zero converts to about zero, and the newest sample lies
// near the clock's present time. The caller sets the pause for the first test in seconds.
bool CaptureHelper::validateSessionClock(double after) {
  auto clock = input_->synchronizationClock();
  if (!clock) {
    logger_.warning("No synchronization clock available.", {}, loggerSource_);
    return false;
  }
  const std::string clockText = clock->description();
  logger_.debug("Synchronization clock is available.", {{"synchronizationClock", clockText}},
                loggerSource_);
  const MediaTime preWaitTime = clock->time();
  platform::concurrency::sleepFor(std::chrono::nanoseconds(static_cast<std::int64_t>(after * 1e9)));
  const MediaTime postWaitTime = clock->time();
  const platform::log::Metadata waitTimes{{"preWaitTime", secondsText(preWaitTime)},
                                          {"postWaitTime", secondsText(postWaitTime)}};
  if (!(postWaitTime > preWaitTime)) {
    logger_.warning("Synchronization clock time isn't increasing.", waitTimes, loggerSource_);
    return false;
  }
  logger_.debug("Synchronization clock time is increasing.", waitTimes, loggerSource_);

  const double hostTimeDelta =
      hostClock_->now().seconds() - clock->convertToHostTime(clock->time()).seconds();
  // Written as a negated "less than" so that a NaN, for which every such comparison is false, is
  // refused too.
  if (!(std::abs(hostTimeDelta) < kMaxClockDelta)) {
    logger_.warning("Clock delta towards host time clock too big.",
                    {{"hostTimeDelta", decimal(hostTimeDelta)}}, loggerSource_);
    return false;
  }
  logger_.debug("Clock delta towards host time clock is good.", {}, loggerSource_);

  // Shows whether both clocks count from the same origin. A clock that started 500 seconds after
  // the host clock may convert the present time correctly, but its zero becomes 500, far over the
  // limit of 0.1.
  const double zeroTimeDelta = clock->convertToHostTime(MediaTime::zero()).seconds();
  if (!(std::abs(zeroTimeDelta) < kMaxClockDelta)) {
    logger_.warning("Clock delta converting time zero is too big.",
                    {{"zeroTimeDelta", decimal(zeroTimeDelta)}}, loggerSource_);
    return false;
  }
  logger_.debug("Clock delta converting time zero clock is good.", {}, loggerSource_);

  auto last = buffer_.last();
  if (!last) {
    logger_.warning("Buffer has no last frame.", {{"zeroTimeDelta", decimal(zeroTimeDelta)}},
                    loggerSource_);
    return false;
  }
  // The sample's own presentation time is compared with the unconverted clock time, so both are on
  // the input's clock. Since the pause above comes first, an input that stopped delivering at its
  // beginning fails here with a newest sample over a second old.
  const double lastFrameTime = last->first.presentationTimeStamp().seconds();
  const double lastClockTime = clock->time().seconds();
  const double lastFrameDelta = lastFrameTime - lastClockTime;
  if (std::abs(lastFrameDelta) < kMaxLastFrameDelta) {
    logger_.debug("Last frame delta with clock is good.",
                  {{"lastFrameDelta", decimal(lastFrameDelta)}}, loggerSource_);
    return true;
  }
  logger_.warning("Last frame time delta too far from synchronization clock.",
                  {{"lastFramTime", decimal(lastFrameTime)},
                   {"lastClockTime", decimal(lastClockTime)},
                   {"lastFrameDelta", decimal(lastFrameDelta)}},
                  loggerSource_);
  return false;
}

// Compares the distance between the first two samples with the duration the first one declares,
// and refuses it only when it is less than half. For a declared 0.040 seconds the limit is 0.020:
// a distance of 0.010 fails, and so does a negative one, while 0.080 passes, because a gap is not
// taken as a fault. Fewer than two samples count as a failure.
bool CaptureHelper::validateFrameDuration(const std::vector<SampleBuffer>& frames) {
  const std::string frameCount = std::to_string(frames.size());
  logger_.debug("validateFrameDuration 0", {{"frameCount", frameCount}}, loggerSource_);
  if (frames.size() < 2) {
    logger_.warning("Can't validate frame duration, less than 2 frames provided.",
                    {{"frameCount", frameCount}}, loggerSource_);
    return false;
  }
  logger_.debug("validateFrameDuration 1", {}, loggerSource_);
  const double expected = frames[0].duration().seconds();
  logger_.debug("validateFrameDuration 2", {{"expectedDuration", decimal(expected)}},
                loggerSource_);
  const double first = frames[0].presentationTimeStamp().seconds();
  const double second = frames[1].presentationTimeStamp().seconds();
  const double actual = second - first;
  logger_.debug("validateFrameDuration 3",
                {{"frames[1].presentationTimeStamp", decimal(second)},
                 {"frames[0].presentationTimeStamp", decimal(first)},
                 {"actualDuration", decimal(actual)}},
                loggerSource_);
  const double delta = actual - expected;
  logger_.debug("validateFrameDuration 4", {{"delta", decimal(delta)}}, loggerSource_);
  const double threshold = expected * 0.5;
  logger_.debug("validateFrameDuration 5", {{"thresholdDuration", decimal(threshold)}},
                loggerSource_);
  const platform::log::Metadata durations{{"expectedDuration", decimal(expected)},
                                          {"actualDuration", decimal(actual)},
                                          {"delta", decimal(delta)}};
  if (actual < threshold) {
    logger_.warning("Actual frame duration much shorter than expected, something seems wrong.",
                    durations, loggerSource_);
    return false;
  }
  logger_.debug("Actual frame duration is around the expected value, seems okay.", durations,
                loggerSource_);
  return true;
}

void CaptureHelper::useFirstFrameSize(const SampleBuffer& kept) {
  logger_.debug(
      "Changing assetWriterSettings.outputSettings to set video width/height based on first "
      "frame",
      {}, loggerSource_);
  const platform::log::Metadata keptFacts{
      {"isValid", kept.presentationTimeStamp().isValid() ? "true" : "false"},
      {"attachments", std::to_string(kept.attachments().size()) + " attachments"}};
  const auto size = videoDimensions(kept);
  if (!size) {
    logger_.error("CMSampleBuffer doesn't have formatDescription", keptFacts, loggerSource_);
    throw DeviceError::make(DeviceError::Case::missingFormatDescription);
  }
  // A format description alone would give the size, but the pool below also needs the pixel format
  // of a real image.
  if (!kept.imageBuffer()) {
    logger_.error("CMSampleBuffer doesn't have imageBuffer", keptFacts, loggerSource_);
    throw DeviceError::make(DeviceError::Case::missingImageBuffer);
  }
  // The writer's size is limited to 4096 by 2304, while initialDimensions_ keeps the uncapped
  // size, because later frames are compared with it as they were captured.
  const VideoSize output =
      VideoSize::make(size->width, size->height, 1, kMaxOutputWidth, kMaxOutputHeight);
  {
    // Settings and dimensions change under one lock. From then on the sample path tries to turn
    // frames of another size; until the pool is stored below, rotatePixelBuffer returns null and
    // such frames are dropped.
    std::lock_guard lock(mutex_);
    assetWriterSettings_.outputSettings.width = static_cast<int>(output.width);
    assetWriterSettings_.outputSettings.height = static_cast<int>(output.height);
    initialDimensions_ = *size;
  }
  // The pool of turned frames has the kept frame's own size, not the capped one.
  constexpr std::int32_t kInvalidArgument = -6661;
  const media::PixelFormat format = kept.imageBuffer()->format();
  std::shared_ptr<media::PixelBufferPool> pool;
  try {
    if (format == media::PixelFormat::unknown || size->width <= 0 || size->height <= 0) {
      // Caught just below, so unusable attributes and a failing pool reach the caller as the same
      // error.
      throw std::invalid_argument("pool attributes");
    }
    pool = media::PixelBufferPool::make(format, size->width, size->height);
    pool->createPixelBuffer();  // proves the attributes
  } catch (const std::exception&) {
    throw CVPixelBufferPoolError(CVPixelBufferPoolError::Case::createFailed, kInvalidArgument);
  }
  {
    std::lock_guard lock(mutex_);
    pixelBufferPool_ = pool;
  }
  logger_.notice("AssetWriterSettings updated with dimensions",
                 {{"sampleBuffer dimensions",
                   std::to_string(size->width) + "x" + std::to_string(size->height)},
                  {"size", output.description()}},
                 loggerSource_);
}

}  // namespace strovel
