#include <Tarnwell/TimedAudioGapFiller.h>

#include <Tarnwell/AudioFormat.h>
#include <Tarnwell/AudioGapFillerError.h>
#include <Tarnwell/TWError.h>

#include <algorithm>
#include <cstdint>

namespace tarnwell {

using platform::media::MediaTime;
using platform::media::SampleBuffer;

namespace {
// The delays of the buffers that arrived in this many seconds count.
constexpr double kDelayWindowSeconds = 10.0;
// A delay above this is not waited for.
constexpr double kLargestDelaySeconds = 3.0;
constexpr std::int32_t kNanoseconds = 1'000'000'000;
}  // namespace

TimedAudioGapFiller::TimedAudioGapFiller(double intervalSeconds, std::shared_ptr<HostClock> clock)
    : TimedAudioGapFiller(intervalSeconds, Logger::fromFileID("Tarnwell/TimedAudioGapFiller.cpp"),
                          std::move(clock)) {}

TimedAudioGapFiller::TimedAudioGapFiller(double intervalSeconds, const Logger& logger,
                                         std::shared_ptr<HostClock> clock, double startupSeconds)
    : startupSeconds_(startupSeconds),
      clock_(clock),
      logger_(logger),
      audioGapFiller_(logger),
      frameRepeater_(intervalSeconds, logger, std::move(clock)) {
  frameRepeater_.setHandler(
      [this](const SampleBuffer& buffer, MediaTime time, std::optional<MediaTime> addedTime) {
        handleSampleBuffer(buffer, time, addedTime);
      });
}

void TimedAudioGapFiller::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void TimedAudioGapFiller::append(const SampleBuffer& sampleBuffer) {
  frameRepeater_.append(sampleBuffer, sampleBuffer.presentationTimeStamp());
}

void TimedAudioGapFiller::noteArrival(const SampleBuffer& buffer) {
  if (!buffer.presentationTimeStamp().isNumeric()) return;
  const double now = clock_->now().seconds();
  std::lock_guard lock(mutex_);
  if (!firstArrivalSeconds_) firstArrivalSeconds_ = now;
  while (!arrivals_.empty() && arrivals_.front().hostSeconds < now - kDelayWindowSeconds) {
    arrivals_.pop_front();
  }
  arrivals_.push_back({now, now - buffer.presentationTimeStamp().seconds()});
}

double TimedAudioGapFiller::delayAllowance(double nowSeconds) {
  if (arrivals_.empty()) return 0;
  double largest = 0;
  for (const Arrival& a : arrivals_) largest = std::max(largest, a.delaySeconds);
  // A source that delivers late may hand on its first buffers early (a high-latency source's
  // first burst is short): until its first seconds are over, it may still be that late.
  if (firstArrivalSeconds_ && nowSeconds - *firstArrivalSeconds_ < startupSeconds_) {
    largest = kLargestDelaySeconds;
  }
  // A repeat's time already lies the last buffer's delay before the host time.
  return std::min(largest, kLargestDelaySeconds) -
         std::clamp(arrivals_.back().delaySeconds, 0.0, kLargestDelaySeconds);
}

void TimedAudioGapFiller::stop() { frameRepeater_.stop(); }

void TimedAudioGapFiller::handleSampleBuffer(const SampleBuffer& buffer, const MediaTime& time,
                                             const std::optional<MediaTime>& addedTime) {
  // Noted here, in the order the repeater delivers, not in append(): a repeat that runs while
  // a newer buffer waits to be delivered must measure its allowance against the buffer it
  // repeats, or the newer one's delay cancels the allowance and its audio is lost to silence.
  if (!addedTime) noteArrival(buffer);
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (!handler) {
    logger_.error("Handler missing, dropping sample.");
    return;
  }
  std::vector<SampleBuffer> out;
  try {
    out = performGapFilling(buffer, time, addedTime.has_value());
  } catch (const std::exception& e) {
    logger_.error("Gap filling failed, emitting sample as is.", {{"error", e.what()}});
    // A repeat stands for time without audio: handing the last real buffer on again would put
    // old audio, with its old times, into the stream a second time.
    if (!addedTime) handler(buffer);
    return;
  }
  for (const SampleBuffer& b : out) handler(b);
}

std::vector<SampleBuffer> TimedAudioGapFiller::performGapFilling(const SampleBuffer& buffer,
                                                                 const MediaTime& time,
                                                                 bool isRepeat) {
  if (!isRepeat) return audioGapFiller_.process(buffer);
  std::optional<AudioFormat> format = AudioFormat::of(buffer);
  if (!format) {
    logger_.warning(
        "Sample buffer is missing format description, unable to fill detected audio gap.");
    return {};
  }
  // No audio is captured after the host time: a stream dated ahead of it (a source that
  // renders ahead of its clock, dated by a latency that does not show it) is not yet in a stall
  // while the host time has not reached its end.
  const MediaTime now = clock_->now();
  MediaTime at = now < time ? now : time;
  double allowance = 0;
  {
    std::lock_guard lock(mutex_);
    allowance = delayAllowance(now.seconds());
  }
  if (allowance > 0) at = at - MediaTime::fromSeconds(allowance, kNanoseconds);
  // The source may still deliver that time: nothing to fill yet.
  const auto& next = audioGapFiller_.nextTime();
  if (next && !(*next < at)) return {};
  SampleBuffer oneFrame = silentAudio(*format, MediaTime(1, format->sampleRate), at);
  return audioGapFiller_.process(oneFrame);
}

}  // namespace tarnwell
