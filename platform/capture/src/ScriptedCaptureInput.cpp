/*
 * Plays a script of segments in real time as a capture source: test pictures for video, a sine or
 * silence for audio, and stalls that send nothing. The script is checked and its pictures are
 * drawn on construction; startRunning() waits out the start delay and launches a player thread,
 * which sleeps until each sample is due and queues it for the handlers. Stopping sets a flag that
 * ends the sleeps, joins the player and drains the queue. An input plays once: after a stop it
 * does not start again.
 */
#include <platform/capture/ScriptedCaptureInput.h>

#include <time.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include <platform/concurrency/ThreadName.h>

namespace platform::capture {

namespace {

using media::MediaTime;

constexpr std::int64_t kMovingStep = 4;  // pixels per frame

// `image` (BGRA) moved `offset` pixels to the left, the columns that leave at the left coming
// back at the right.
std::shared_ptr<media::PixelBuffer> shifted(const media::PixelBuffer& image, int offset) {
  // The offset must lie from 0 to below the width. For a 640-pixel row and offset 4, pixels 4 to
  // 639 move to the front and pixels 0 to 3 follow them.
  auto out = std::make_shared<media::PixelBuffer>(media::PixelFormat::bgra32, image.width(),
                                                  image.height());
  const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * 4;
  const std::size_t cut = static_cast<std::size_t>(offset) * 4;
  for (int y = 0; y < image.height(); ++y) {
    // Each buffer's rows are found by its own stride, which may be longer than the pixels in a
    // row.
    const uint8_t* from =
        image.baseAddress(0) + static_cast<std::ptrdiff_t>(y) * image.bytesPerRow(0);
    uint8_t* to = out->baseAddress(0) + static_cast<std::ptrdiff_t>(y) * out->bytesPerRow(0);
    std::memcpy(to, from + cut, rowBytes - cut);
    std::memcpy(to + rowBytes - cut, from, cut);
  }
  return out;
}

double uptimeSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

MediaTime uptimeTime(double seconds) { return MediaTime::fromSeconds(seconds, kUptimeTimescale); }

// A clock stuck at the uptime of its making.
class FrozenClock : public SynchronizationClock {
 public:
  // The time is read once here, and time() then repeats it for the clock's whole life.
  FrozenClock() : time_(uptimeTime(uptimeSeconds())) {}
  MediaTime time() override { return time_; }
  // Times pass through unchanged, because the samples already carry uptime.
  MediaTime convertToHostTime(const MediaTime& time) override { return time; }
  std::string description() const override { return "ScriptedClock(frozen)"; }

 private:
  const MediaTime time_;
};

// Throws invalid_argument for a segment that play() could not handle. A stall needs only a valid
// length; its other fields are not looked at.
void check(const ScriptedSegment& s, media::MediaType type) {
  auto fail = [](const std::string& what) {
    throw std::invalid_argument("scripted capture segment: " + what);
  };
  if (!std::isfinite(s.seconds) || s.seconds < 0 || s.seconds > 86400) fail("bad length");
  if (s.stall) return;
  if (type == media::MediaType::video) {
    if (s.width <= 0 || s.height <= 0 || s.width > 8192 || s.height > 8192) fail("bad size");
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(s.fps > 0 && s.fps <= 240)) fail("bad frame rate");
    if (s.interval && !(*s.interval > 0 && *s.interval <= 60)) fail("bad frame interval");
  } else if (type == media::MediaType::audio) {
    if (s.rate < 8000 || s.rate > 192000) fail("bad sample rate");
    if (s.channels < 1 || s.channels > 8) fail("bad channel count");
    // The shortest buffer at the lowest rate is 0.001 * 8000 = 8 frames, so the audio loop in
    // play() moves forward at each step.
    if (!(s.buffer >= 0.001 && s.buffer <= 1)) fail("bad buffer length");
  } else {
    fail("the script's media type is neither video nor audio");
  }
}

}  // namespace

ScriptedCaptureInput::ScriptedCaptureInput(CaptureScript script) : script_(std::move(script)) {
  if (!std::isfinite(script_.startDelay) || script_.startDelay < 0 || script_.startDelay > 60) {
    throw std::invalid_argument("scripted capture: bad start delay");
  }
  for (const auto& segment : script_.segments) {
    check(segment, script_.mediaType);
    const bool drawn = !segment.stall && script_.mediaType == media::MediaType::video;
    // One entry per segment, null for stalls and audio, so that play() can use the segment's index
    // for both lists.
    pictures_.push_back(drawn ? picture(segment) : nullptr);
  }
  // check() sees the media type only for segments that are not stalls; this covers an empty script
  // or one made of stalls.
  if (script_.mediaType != media::MediaType::video &&
      script_.mediaType != media::MediaType::audio) {
    throw std::invalid_argument("scripted capture: the media type is neither video nor audio");
  }
  if (script_.clock == ScriptedClock::trusted) clock_ = makeUptimeClock("ScriptedClock(uptime)");
  if (script_.clock == ScriptedClock::frozen) clock_ = std::make_shared<FrozenClock>();
}

ScriptedCaptureInput::~ScriptedCaptureInput() { stopRunning(); }

void ScriptedCaptureInput::setHandlers(std::shared_ptr<concurrency::SerialQueue> queue,
                                       SampleHandler onSample, SampleHandler onDrop) {
  queue_ = std::move(queue);
  onSample_ = std::move(onSample);
  onDrop_ = std::move(onDrop);
}

// Blocks the caller for the start delay. A cancellation or a stop during it returns without an
// exception and without a player.
void ScriptedCaptureInput::startRunning(CancellationProbe isCancelled) {
  const double until = uptimeSeconds() + script_.startDelay;
  while (uptimeSeconds() < until) {
    if (isCancelled && isCancelled()) return;
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    // Short waits, because nothing signals a cancellation: it is noticed within about 10 ms,
    // whereas a stop wakes the wait at once.
    wake_.wait_for(lock, std::chrono::milliseconds(10));
  }
  std::lock_guard lock(mutex_);
  // A player that has finished its script is still joinable, so a second start does not replay it.
  if (stopping_ || player_.joinable()) return;
  running_.store(true);
  player_ = std::thread([this] { play(); });
}

void ScriptedCaptureInput::stopRunning() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so that a sleeper cannot test the flag, miss the notification and then
    // wait.
    stopping_ = true;
  }
  wake_.notify_all();
  running_.store(false);
  // A thread cannot join itself, so a call from the player's own thread skips this.
  if (player_.joinable() && player_.get_id() != std::this_thread::get_id()) player_.join();
  // Samples already queued are not handed on (send() checks running_); wait for one in
  // progress unless this is the queue's own thread.
  if (queue_ && !queue_->isCurrent()) queue_->sync([] {});
}

// Returns true once the uptime is reached, also when it has passed already, and false on a stop.
// Callers must end the playing on false.
bool ScriptedCaptureInput::sleepUntil(double uptime) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const double left = uptime - uptimeSeconds();
    if (left <= 0) return true;
    // Waits are at most 50 ms, and the time left is worked out anew after each, so an early
    // wake-up does no harm.
    wake_.wait_for(lock, std::chrono::duration<double>(std::min(left, 0.05)));
  }
  return false;
}

void ScriptedCaptureInput::send(const media::SampleBuffer& sample) {
  if (!queue_ || !onSample_) return;
  // Counts samples when they are queued, so one that a stop then holds back is included.
  samplesSent_.fetch_add(1);
  queue_->async([this, sample] {
    // Tested on the queue, not when queueing, since a stop may come in between.
    if (running_.load()) onSample_(sample);
  });
}

void ScriptedCaptureInput::drop(const media::SampleBuffer& sample) {
  if (!queue_ || !onDrop_) return;
  queue_->async([this, sample] {
    if (running_.load()) onDrop_(sample);
  });
}

std::shared_ptr<media::PixelBuffer> ScriptedCaptureInput::picture(const ScriptedSegment& segment) {
  // The upright picture, drawn in its own (unturned) size.
  const bool turned = segment.turn.has_value();
  // For a turned segment of 480x640 the upright picture is 640x480, and the rotation below gives
  // it the segment's size.
  const int w = turned ? segment.height : segment.width;
  const int h = turned ? segment.width : segment.height;
  auto upright = std::make_shared<media::PixelBuffer>(media::PixelFormat::bgra32, w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row =
        upright->baseAddress(0) + static_cast<std::ptrdiff_t>(y) * upright->bytesPerRow(0);
    for (int x = 0; x < w; ++x) {
      // Four quadrants of different colours and a white block near the top-left corner, so
      // that no turn or mirror of the picture looks like the picture.
      const bool left = x < w / 2, top = y < h / 2;
      uint8_t b = left ? (top ? 200 : 30) : (top ? 40 : 220);
      uint8_t g = left ? (top ? 40 : 190) : (top ? 60 : 210);
      uint8_t r = left ? (top ? 30 : 50) : (top ? 210 : 40);
      // For 640x480 the block covers columns 64 to 159 and rows 48 to 119, inside the top-left
      // quadrant.
      if (x >= w / 10 && x < w / 4 && y >= h / 10 && y < h / 4) b = g = r = 255;
      row[4 * x] = b;
      row[4 * x + 1] = g;
      row[4 * x + 2] = r;
      row[4 * x + 3] = 255;
    }
  }
  if (!turned) return upright;
  auto image = std::make_shared<media::PixelBuffer>(media::PixelFormat::bgra32, segment.width,
                                                    segment.height);
  media::rotateQuarterTurn(*upright, *image, *segment.turn);
  return image;
}

void ScriptedCaptureInput::play() {
  concurrency::setCurrentThreadName("ScriptedCapture");
  // The source's clock reads the uptime clock (trusted, none); a frozen clock's samples carry
  // the uptime too, so only the clock itself misbehaves.
  double segmentStart = uptimeSeconds();
  // Runs on across buffers and segments, so that the sine's phase does not jump where they meet at
  // the same rate and frequency.
  std::int64_t audioFrame = 0;
  for (std::size_t index = 0; index < script_.segments.size(); ++index) {
    const ScriptedSegment& segment = script_.segments[index];
    const double segmentEnd = segmentStart + segment.seconds;
    if (segment.stall) {
      if (!sleepUntil(segmentEnd)) return;
    } else if (script_.mediaType == media::MediaType::video) {
      const auto& image = pictures_[index];
      // An interval changes when frames come but not the duration they claim: 30 fps with an
      // interval of 0.5 sends two frames a second, each marked as lasting 1/30 s.
      const double spacing = segment.interval.value_or(1.0 / segment.fps);
      const MediaTime duration = MediaTime::fromSeconds(1.0 / segment.fps, kUptimeTimescale);
      for (std::int64_t i = 0;; ++i) {
        // Worked out from the segment's start, not from the previous frame, so that late wake-ups
        // do not add up.
        const double at = segmentStart + static_cast<double>(i) * spacing;
        // The end is exclusive: one second at 30 fps gives frames 0 to 29, and the frame at 1.0
        // belongs to the next segment. The margin absorbs rounding in the sum.
        if (at >= segmentEnd - 1e-9) break;
        if (!sleepUntil(at)) return;
        // A moving picture wraps around with the frame number: at 640 pixels wide, frame 160 has
        // moved 640 pixels and looks like frame 0 again.
        auto frame = media::SampleBuffer::image(
            segment.moving ? shifted(*image, static_cast<int>((i * kMovingStep) % image->width()))
                           : image,
            uptimeTime(at), duration);
        if (segment.dropped) {
          drop(frame.withAttachment(media::kDroppedFrameReasonAttachment,
                                    std::string("FrameWasLate")));
        } else {
          send(frame);
        }
      }
    } else {
      // A buffer of 0.02 s at 48000 Hz holds 960 frames.
      const auto frames = static_cast<std::int64_t>(std::llround(segment.buffer * segment.rate));
      const MediaTime origin = uptimeTime(segmentStart);
      for (std::int64_t first = 0;; first += frames) {
        // A buffer is sent once its last frame is captured, stamped with its first frame's time.
        const double at = segmentStart + static_cast<double>(first + frames) / segment.rate;
        // Only whole buffers are sent: a segment of 0.05 s with buffers of 0.02 s sends two, and
        // its last 0.01 s stays a gap.
        if (at > segmentEnd + 1e-9) break;
        if (!sleepUntil(at)) return;
        // Starts as silence, which is what a zero segment sends.
        std::vector<float> samples(static_cast<size_t>(frames * segment.channels), 0.0f);
        if (!segment.zero) {
          for (std::int64_t f = 0; f < frames; ++f) {
            const double phase =
                2 * M_PI * segment.frequency * static_cast<double>(audioFrame + f) / segment.rate;
            const float v = 0.3f * static_cast<float>(std::sin(phase));
            // Channels are interleaved and all carry the same value: in stereo, frame 3 fills
            // samples 6 and 7.
            for (int c = 0; c < segment.channels; ++c) samples[f * segment.channels + c] = v;
          }
        }
        audioFrame += frames;
        // The offset is counted in frames over the sample rate, which is exact: frame 960 at 48000
        // Hz is 0.02 s after the origin.
        send(media::SampleBuffer::audio(std::move(samples), segment.channels, segment.rate,
                                        origin + MediaTime(first, segment.rate)));
      }
    }
    // The next segment starts at the planned end, not at the current time, so the script keeps its
    // schedule even when the thread runs late.
    segmentStart = segmentEnd;
  }
}

}  // namespace platform::capture
