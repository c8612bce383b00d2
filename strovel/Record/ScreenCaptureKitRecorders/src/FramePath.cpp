/*
 * Carries captured frames to the session writers. Each frame gets a time, from its own stamp or
 * from the host clock, and goes through the frame repeater, or straight on when repeating is off,
 * to deliver(), which buffers it, wakes waitForFrame(), forwards it to the writers and runs the
 * after-delivery hook. start() must come before the first frame, and stop() before anything the
 * hook uses goes away. The buffer lets addWriter() give a new writer the frames that came before
 * it.
 */
#include <strovel/ScreenCaptureKitRecorders/FramePath.h>

#include <time.h>

#include <chrono>
#include <cmath>

#include <Tarnwell/FrameRepeaterError.h>

namespace strovel {
namespace {

using Level = platform::log::LogLevel;
using platform::media::MediaTime;

MediaTime hostTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return MediaTime(std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec, 1'000'000'000);
}

std::string seconds(const MediaTime& t) { return std::to_string(t.seconds()); }

}  // namespace

// repeatsFrames_ is read from policy before policy is moved into writers_, so it must also be
// declared before writers_.
FramePath::FramePath(platform::log::Logger logger, std::string loggerSource,
                     std::string repeatMessage, std::function<void()> requestStreamStop,
                     ScreenRecorderPolicy policy)
    : logger_(std::move(logger)),
      loggerSource_(std::move(loggerSource)),
      repeatMessage_(std::move(repeatMessage)),
      repeatsFrames_(policy.repeatsFrames),
      writers_(logger_, loggerSource_, std::move(requestStreamStop), std::move(policy)),
      frameRepeater_(1.0) {}

// The repeater's handler holds a plain this, so it is stopped before the members it uses are
// destroyed.
FramePath::~FramePath() { stop(); }

void FramePath::start(AfterDelivery afterDelivery) {
  afterDelivery_ = std::move(afterDelivery);
  logger_.debug("Set handler for frameRepeater");
  frameRepeater_.setHandler(
      [this](const CapturedFrame& frame, MediaTime time, std::optional<MediaTime> added) {
        deliver(frame, time, added);
      });
}

void FramePath::stop() { frameRepeater_.stop(); }

void FramePath::onCapturedFrame(const CapturedFrame& frame) {
  const MediaTime pts = frame.sampleBuffer.presentationTimeStamp();
  // The clock is judged on the first frame only and the result holds for the rest. A stamp 0.03 s
  // from the host time is trusted, one 0.4 s away is not.
  if (totalFramesProcessed_.load() == 0) {
    const MediaTime host = hostTimeNow();
    const double delta = host.seconds() - pts.seconds();
    platform::log::Metadata m{{"framePTS", seconds(pts)}, {"hostTime", seconds(host)}};
    logger_.debug("Checking delta of presentation time stamp to host time clock.", m,
                  loggerSource_);
    m["hostTimeDelta"] = std::to_string(delta);
    if (std::fabs(delta) < 0.1) {
      isClockTrusted_.store(true);
      logger_.notice(
          "Trivial delta between presentation time stamp to host time clock, will trust frame "
          "PTS.",
          m, loggerSource_);
    } else {
      isClockTrusted_.store(false);
      logger_.warning(
          "Non-trivial delta between presentation time stamp to host time clock, will use host "
          "time clock instead.",
          m, loggerSource_);
    }
  }
  // With an untrusted clock a frame is stamped with the moment it arrives here.
  const MediaTime time = isClockTrusted_.load() ? pts : hostTimeNow();
  if (!repeatsFrames_) {
    deliver(frame, time, std::nullopt);
    ++totalFramesProcessed_;
    return;
  }
  // A frame that comes before start() has set the handler is logged and dropped, yet still counted
  // below.
  try {
    frameRepeater_.append(frame, time);
  } catch (const tarnwell::FrameRepeaterError&) {
    logger_.error("Frame repeater handler is missing, ignoring.", {}, loggerSource_);
  }
  ++totalFramesProcessed_;
}

// The result is that of the condition, so a frame that is already buffered returns true without
// waiting.
bool FramePath::waitForFrame(double timeoutSeconds) {
  std::unique_lock lock(mutex_);
  return bufferChanged_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                 [&] { return buffer_.count() > 0; });
}

void FramePath::deliver(const CapturedFrame& frame, MediaTime time,
                        std::optional<MediaTime> repeatAddedTime) {
  if (repeatAddedTime && logger_.isEnabled(Level::debug)) {
    logger_.debug(repeatMessage_, {{"after", seconds(*repeatAddedTime)}}, loggerSource_);
  }
  buffer_.append(Delivery{frame, time, repeatAddedTime.has_value()});
  {
    // Without it the notification could fall between the waiter's check and its sleep and be lost,
    // and the waiter would sleep on until its timeout.
    std::lock_guard lock(mutex_);  // pairs with the wait in waitForFrame()
  }
  bufferChanged_.notify_all();
  if (logger_.isEnabled(Level::trace)) {
    logger_.trace("Received frame, forwarding to session writers",
                  {{"sessionWriters.count", std::to_string(writers_.openCount())},
                   {"isClockTrusted", isClockTrusted_.load() ? "true" : "false"}},
                  loggerSource_);
  }
  writers_.forward(frame.sampleBuffer, time, repeatAddedTime.has_value());
  if (afterDelivery_) afterDelivery_(frame, repeatAddedTime.has_value());
}

// The buffered frames are processed before the writer is added, so that live frames reach it after
// the older ones. Each keeps the time it was first delivered with.
void FramePath::addWriter(std::shared_ptr<SessionWriter> writer, int index,
                          std::shared_ptr<const Session> session) {
  const std::string count = std::to_string(buffer_.count());
  logger_.debug("Processing initial samples from buffer.", {{"bufferCount", count}}, loggerSource_);
  for (const Delivery& d : buffer_) writer->processSampleBuffer(d.frame.sampleBuffer, d.time);
  logger_.debug("Processed initial samples from buffer.", {{"bufferCount", count}}, loggerSource_);
  writers_.add(std::move(writer), index, std::move(session));
}

}  // namespace strovel
