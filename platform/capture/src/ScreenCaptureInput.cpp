/*
 * Captures one display, or a crop of it, as a video input. Starting turns the settings into a
 * stream configuration, makes a stream and routes its samples through take(), which passes on new
 * frames and repeats the last one when the screen is idle. The mutex guards the settings, the
 * running flag and the stream pointer, but is released around the stream's start and stop, since
 * take() locks it too. Settings are read at the start, so a later change waits for the next one.
 */
#include <platform/capture/ScreenCaptureInput.h>

#include <time.h>

#include <cmath>

#include <platform/capture/CaptureError.h>

namespace platform::capture {

namespace {

constexpr int kQueueDepth = 8;

}  // namespace

// An empty makeStream falls back to CaptureStream::make, and the frame interval starts at 1/30 s.
ScreenCaptureInput::ScreenCaptureInput(DisplayInfo display, StreamMaker makeStream)
    : display_(std::move(display)),
      makeStream_(makeStream ? std::move(makeStream) : StreamMaker(CaptureStream::make)),
      clock_(makeUptimeClock("ScreenCaptureClock(uptime)")),
      minFrameDuration_(1, 30) {}

ScreenCaptureInput::~ScreenCaptureInput() { stopRunning(); }

void ScreenCaptureInput::setMinFrameDuration(media::MediaTime duration) {
  std::lock_guard lock(mutex_);
  minFrameDuration_ = duration;
}

media::MediaTime ScreenCaptureInput::minFrameDuration() const {
  std::lock_guard lock(mutex_);
  return minFrameDuration_;
}

void ScreenCaptureInput::setCropRect(ScreenRect rect) {
  std::lock_guard lock(mutex_);
  cropRect_ = rect;
}

ScreenRect ScreenCaptureInput::cropRect() const {
  std::lock_guard lock(mutex_);
  return cropRect_.value_or(ScreenRect{0, 0, display_.bounds.width, display_.bounds.height});
}

std::optional<ScreenRect> ScreenCaptureInput::sourceRect() const {
  const ScreenRect whole{0, 0, display_.bounds.width, display_.bounds.height};
  std::lock_guard lock(mutex_);
  if (!cropRect_) return std::nullopt;
  // On a 1920x1080 display, a crop of 640x480 at (100, 200) from the bottom left has its top edge
  // 1080 - 200 - 480 = 400 below the display's top, giving (100, 400, 640, 480).
  const ScreenRect& r = *cropRect_;
  // From the bottom-left origin to the top-left one; X11 captures nothing off the screen.
  return ScreenRect{r.x, display_.bounds.height - r.y - r.height, r.width, r.height}.intersection(
      whole);
}

void ScreenCaptureInput::setHandlers(std::shared_ptr<concurrency::SerialQueue> queue,
                                     SampleHandler onSample, SampleHandler) {
  // The stream drops nothing it reports per frame: frames it cannot hand on are counted only.
  queue_ = std::move(queue);
  onSample_ = std::move(onSample);
}

void ScreenCaptureInput::startRunning(CancellationProbe) {
  StreamConfiguration configuration;
  configuration.display = display_;
  configuration.sourceRect = sourceRect();
  const ScreenRect area = configuration.sourceRect.value_or(
      ScreenRect{0, 0, display_.bounds.width, display_.bounds.height});
  // A crop wholly off the display leaves nothing after the intersection and is refused here,
  // before a stream is made.
  if (area.isEmpty()) {
    throw CaptureError(CaptureError::Code::badConfiguration,
                       "the capture rectangle does not lie on the display");
  }
  // A fractional crop is rounded to whole pixels: a width of 639.5 gives 640.
  configuration.width = static_cast<int>(std::lround(area.width));
  configuration.height = static_cast<int>(std::lround(area.height));
  configuration.minimumFrameInterval = minFrameDuration();
  configuration.queueDepth = kQueueDepth;
  configuration.showsCursor = false;
  if (!queue_) throw CaptureError(CaptureError::Code::badConfiguration, "no sample queue");
  auto stream = makeStream_(configuration, queue_);
  stream->setSampleHandler([this](const CapturedSample& sample) { take(sample); });
  {
    std::lock_guard lock(mutex_);
    // Already running: the stream just made is discarded without having been started.
    if (running_) return;
    // Set before start(), because take() drops samples while it is false and the first frame may
    // come at once.
    running_ = true;
  }
  try {
    stream->start();
  } catch (...) {
    std::lock_guard lock(mutex_);
    running_ = false;
    throw;
  }
  std::lock_guard lock(mutex_);
  stream_ = std::move(stream);
}

void ScreenCaptureInput::stopRunning() {
  std::unique_ptr<CaptureStream> stream;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    // Taking the pointer under the lock means that of two concurrent stops only one gets the
    // stream.
    stream = std::move(stream_);
  }
  if (stream) {
    try {
      stream->stop();
    } catch (const CaptureError&) {
      // It had stopped by itself already.
    }
  }
  // Samples already queued see running_ false; wait for one in progress unless this is the
  // queue's own thread.
  if (queue_ && !queue_->isCurrent()) queue_->sync([] {});
}

bool ScreenCaptureInput::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void ScreenCaptureInput::take(const CapturedSample& sample) {
  if (!isRunning() || !onSample_) return;
  if (sample.status == FrameStatus::complete && sample.sampleBuffer) {
    // Kept for idle reports, which need a picture to repeat.
    last_ = sample.sampleBuffer;
    onSample_(*sample.sampleBuffer);
  } else if (sample.status == FrameStatus::idle && last_ && last_->imageBuffer()) {
    // The old image goes out again under the current uptime, so the times of a still screen keep
    // advancing. An idle report before the first complete frame gives nothing.
    onSample_(media::SampleBuffer::image(last_->imageBuffer(), uptimeNow(), last_->duration()));
  }
}

}  // namespace platform::capture
