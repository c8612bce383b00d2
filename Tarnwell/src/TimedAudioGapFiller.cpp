#include <Tarnwell/TimedAudioGapFiller.h>

#include <Tarnwell/AudioFormat.h>
#include <Tarnwell/AudioGapFillerError.h>
#include <Tarnwell/TWError.h>

namespace tarnwell {

using platform::media::MediaTime;
using platform::media::SampleBuffer;

TimedAudioGapFiller::TimedAudioGapFiller(double intervalSeconds, std::shared_ptr<HostClock> clock)
    : TimedAudioGapFiller(intervalSeconds, Logger::fromFileID("Tarnwell/TimedAudioGapFiller.cpp"),
                          std::move(clock)) {}

TimedAudioGapFiller::TimedAudioGapFiller(double intervalSeconds, const Logger& logger,
                                         std::shared_ptr<HostClock> clock)
    : logger_(logger),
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

void TimedAudioGapFiller::stop() { frameRepeater_.stop(); }

void TimedAudioGapFiller::handleSampleBuffer(const SampleBuffer& buffer, const MediaTime& time,
                                             const std::optional<MediaTime>& addedTime) {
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
  SampleBuffer oneFrame = silentAudio(*format, MediaTime(1, format->sampleRate), time);
  return audioGapFiller_.process(oneFrame);
}

}  // namespace tarnwell
