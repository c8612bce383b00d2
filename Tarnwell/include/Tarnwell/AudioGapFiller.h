// AudioGapFiller: keeps one stream of audio sample buffers continuous by putting silence in
// front of a buffer that starts after the previous one ended.
#pragma once

#include <optional>
#include <vector>

#include <Tarnwell/Logger.h>
#include <platform/media/MediaTime.h>
#include <platform/media/SampleBuffer.h>

namespace tarnwell {

// One filler per stream; no reset. The expected start of the next buffer follows the real
// buffers (their presentation time plus duration), never the silence, and moves on even when
// process() fails, so one bad buffer affects only itself.
//
// Threads: not thread-safe; one caller at a time.
//
//   AudioGapFiller filler(logger);
//   for (const SampleBuffer& out : filler.process(captured)) write(out);
class AudioGapFiller {
 public:
  // How the filler treats what the stream does wrong.
  enum class Variant {
    current,
    // The older build's: an overlapping buffer is warned about and passed on whole; a gap is
    // logged with "start" and "duration" at debug when found and at info when filled; a
    // silence that cannot be made is thrown without a line of its own. Its silence comes in
    // pieces of at most one second, so a long stall never needs one huge buffer.
    older,
  };

  explicit AudioGapFiller(const Logger& logger, Variant variant = Variant::current)
      : logger_(logger.with("AudioGapFiller")), variant_(variant) {}
  // The older build's filler with a kit logger of its own (category "AudioGapFiller").
  AudioGapFiller();

  // Returns the buffer itself last, with, when it starts later than expected, a silent buffer
  // in its format before it covering the gap (cut to whole frames, at least one). The first
  // buffer with a valid time and buffers with an invalid time come back alone.
  //
  // A decoded buffer that starts before the expected time (it overlaps audio already handed on)
  // comes back trimmed to the frames after that time, or not at all when it is covered whole;
  // the expected time then never moves back.
  // A buffer without decoded samples that overlaps throws
  // AudioGapFillerError(negativeGap). A silence that cannot be made throws its TWError.
  std::vector<platform::media::SampleBuffer> process(
      const platform::media::SampleBuffer& sampleBuffer);

  const std::optional<platform::media::MediaTime>& nextTime() const { return nextTime_; }

 private:
  std::vector<platform::media::SampleBuffer> fillGap(const platform::media::SampleBuffer& buffer,
                                                     const platform::media::MediaTime& nextTime,
                                                     const platform::media::MediaTime& delta);
  std::vector<platform::media::SampleBuffer> trimOverlap(
      const platform::media::SampleBuffer& buffer, const platform::media::MediaTime& nextTime);

  std::vector<platform::media::SampleBuffer> fillGapOlder(
      const platform::media::SampleBuffer& buffer, const platform::media::MediaTime& nextTime,
      const platform::media::MediaTime& delta);

  Logger logger_;
  Variant variant_ = Variant::current;
  std::optional<platform::media::MediaTime> nextTime_;
};

}  // namespace tarnwell
