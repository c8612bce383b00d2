/*
 * Turns a sequence of audio buffers into one without holes by comparing each presentation time
 * with the end of the buffer before it. process() holds that expected time in nextTime_ and picks
 * a path from the sign of the difference: silence goes in front of a late buffer, and an early one
 * is trimmed or passed on, depending on the variant. Buffers must be passed in playback order to
 * one filler per track, since nextTime_ is the state that links the calls.
 */
#include <Tarnwell/AudioGapFiller.h>

#include <Tarnwell/AudioFormat.h>
#include <Tarnwell/AudioGapFillerError.h>
#include <Tarnwell/TimeLogDescription.h>

namespace tarnwell {

using platform::media::MediaTime;
using platform::media::SampleBuffer;

namespace {

// Sets the expected time to the end of `buffer` however process() leaves.
class AdvanceOnExit {
 public:
  // The end is computed here but stored by the destructor, so the early returns and exceptions in
  // process() move the expected time on as well. The referenced optional must outlive this object.
  AdvanceOnExit(std::optional<MediaTime>& nextTime, const SampleBuffer& buffer)
      : nextTime_(nextTime), end_(buffer.presentationTimeStamp() + buffer.duration()) {}
  ~AdvanceOnExit() { nextTime_ = end_; }
  // Never sets it before `time`.
  void atLeast(const MediaTime& time) {
    if (!(end_ >= time)) end_ = time;
  }

 private:
  std::optional<MediaTime>& nextTime_;
  MediaTime end_;
};

}  // namespace

// Default construction selects the older variant, which fills gaps in pieces and logs overlaps
// without trimming them.
AudioGapFiller::AudioGapFiller()
    : AudioGapFiller(Logger::fromFileID(__FILE_NAME__), Variant::older) {}

std::vector<SampleBuffer> AudioGapFiller::process(const SampleBuffer& sampleBuffer) {
  const MediaTime pts = sampleBuffer.presentationTimeStamp();
  // Returning before the guard exists leaves nextTime_ as it was, so the next valid buffer is
  // still measured against the last known end.
  if (!pts.isValid()) {
    logger_.warning("Invalid presentation time in sample buffer, unable to detect gaps.",
                    {{"samplePTS", logDescription(pts)}});
    return {sampleBuffer};
  }
  // Copied because the guard overwrites nextTime_ on exit, while the code below needs the value
  // from before this buffer.
  const std::optional<MediaTime> expected = nextTime_;
  AdvanceOnExit advance(nextTime_, sampleBuffer);
  if (!expected) {
    logger_.log(
        TWLogLevel::debug,
        [] { return std::string("Received first sample buffer, gap detection started."); },
        [&] {
          return Logger::StringMap{{"samplePTS", logDescription(pts)}};
        });
    return {sampleBuffer};
  }
  const MediaTime delta = pts - *expected;
  if (variant_ == Variant::older) {
    // Invalid and infinite times can compare greater than zero, so the sign alone does not prove a
    // gap that can be filled.
    if (delta > MediaTime::zero() && delta.isNumeric()) {
      return fillGapOlder(sampleBuffer, *expected, delta);
    }
    if (delta < MediaTime::zero()) {
      logger_.warning("Negative gap detected, got overlapping audio, this should never happen",
                      {{"nextTime", expected->debugDescription()},
                       {"delta", delta.debugDescription()},
                       {"samplePTS", pts.debugDescription()},
                       {"sampleDuration", sampleBuffer.duration().debugDescription()}});
    }
    // The buffer goes out whole, and the guard sets the expected time to this buffer's own end.
    return {sampleBuffer};
  }
  if (delta > MediaTime::zero() && delta.isNumeric())
    return fillGap(sampleBuffer, *expected, delta);
  if (delta < MediaTime::zero()) {
    auto out = trimOverlap(sampleBuffer, *expected);
    // What was handed on already reaches `expected`: a buffer inside it must not move it back.
    advance.atLeast(*expected);
    return out;
  }
  return {sampleBuffer};
}

// Fills the gap with one silent buffer that starts at nextTime and lasts delta. Without a readable
// format the buffer is passed on alone and the gap remains. A failure to build the silence is
// logged with the format and rethrown to the caller of process().
std::vector<SampleBuffer> AudioGapFiller::fillGap(const SampleBuffer& buffer,
                                                  const MediaTime& nextTime,
                                                  const MediaTime& delta) {
  auto times = [&] {
    return Logger::StringMap{{"nextTime", logDescription(nextTime)},
                             {"delta", logDescription(delta)}};
  };
  logger_.log(
      TWLogLevel::debug, [] { return std::string("Detected gap in audio."); }, times);
  std::optional<AudioFormat> format = AudioFormat::of(buffer);
  if (!format) {
    logger_.warning(
        "Sample buffer is missing format description, unable to fill detected audio gap.", times());
    return {buffer};
  }
  try {
    return {silentAudio(*format, delta, nextTime), buffer};
  } catch (...) {
    Logger::StringMap metadata = times();
    metadata["formatDescription"] = "AudioFormat(sampleRate:" + std::to_string(format->sampleRate) +
                                    " channelCount:" + std::to_string(format->channelCount) + ")";
    logger_.warning("Could not create silent audio", std::move(metadata));
    throw;
  }
}

std::vector<SampleBuffer> AudioGapFiller::fillGapOlder(const SampleBuffer& buffer,
                                                       const MediaTime& nextTime,
                                                       const MediaTime& delta) {
  auto times = [&] {
    return Logger::StringMap{{"start", nextTime.debugDescription()},
                             {"duration", delta.debugDescription()}};
  };
  logger_.log(
      TWLogLevel::debug, [] { return std::string("Detected gap in audio."); }, times);
  std::optional<AudioFormat> format = AudioFormat::of(buffer);
  if (!format) {
    logger_.warning(
        "Sample buffer is missing format description, unable to fill detected audio gap.", times());
    return {buffer};
  }
  // Whole seconds of silence, then the rest, all at the format's rate.
  const MediaTime gap = delta.convertedTo(format->sampleRate);
  const MediaTime second(format->sampleRate, format->sampleRate);
  std::vector<SampleBuffer> out;
  MediaTime at = nextTime;
  MediaTime left = gap.value() > 0 ? gap : delta;
  // At 48000 Hz a gap of 2.5 s is 120000 frames and gives pieces of 48000, 48000 and 24000, each
  // starting where the last ended. Both values share one timescale, so left reaches exactly zero.
  while (left > MediaTime::zero()) {
    const MediaTime piece = left > second ? second : left;
    out.push_back(silentAudio(*format, piece, at));
    at = at + piece;
    left = left - piece;
  }
  logger_.info("Detected gap in audio.", times());
  out.push_back(buffer);
  return out;
}

std::vector<SampleBuffer> AudioGapFiller::trimOverlap(const SampleBuffer& buffer,
                                                      const MediaTime& nextTime) {
  const MediaTime pts = buffer.presentationTimeStamp();
  const MediaTime overlap = nextTime - pts;
  auto metadata = [&] {
    return Logger::StringMap{{"nextTime", logDescription(nextTime)},
                             {"delta", logDescription(pts - nextTime)},
                             {"samplePTS", logDescription(pts)},
                             {"sampleDuration", logDescription(buffer.duration())}};
  };
  std::optional<AudioFormat> format = AudioFormat::of(buffer);
  if (!format) {
    logger_.warning("Negative gap detected, got overlapping audio, this should never happen.",
                    metadata());
    // An overlap cannot be cut without knowing the frame layout, so this variant reports it as an
    // error instead of passing doubled audio on.
    throw AudioGapFillerError(AudioGapFillerError::Code::negativeGap);
  }
  // Frames already covered, to the nearest whole frame.
  const int64_t frames = buffer.numSamples();
  int64_t covered = overlap.convertedTo(format->sampleRate).value();
  // An overlap that is not a finite number counts as covering the whole buffer, as does one longer
  // than the buffer.
  if (!overlap.isNumeric() || covered > frames) covered = frames;
  // Less than half a frame of overlap rounds to zero and is left in place.
  if (covered <= 0) return {buffer};
  Logger::StringMap details = metadata();
  details["trimmedFrames"] = std::to_string(covered);
  if (covered == frames) {
    logger_.warning("Overlapping audio already covered whole, dropping sample buffer.",
                    std::move(details));
    return {};
  }
  logger_.warning("Overlapping audio, trimmed to the part not yet covered.", std::move(details));
  // Samples are interleaved, so frames are scaled by the channel count. With 1024 stereo frames at
  // 48000 Hz and an overlap of 0.01 s, 480 frames or 960 samples are skipped, and the remaining
  // 544 frames start 0.01 s later.
  const size_t skip = static_cast<size_t>(covered) * static_cast<size_t>(format->channelCount);
  std::vector<float> rest(buffer.audioData() + skip,
                          buffer.audioData() + buffer.audioSampleCount());
  return {SampleBuffer::audio(std::move(rest), format->channelCount, format->sampleRate,
                              pts + MediaTime(covered, format->sampleRate))};
}

}  // namespace tarnwell
