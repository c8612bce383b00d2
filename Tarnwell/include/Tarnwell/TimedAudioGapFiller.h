// TimedAudioGapFiller: turns a captured audio stream that may stall into one without holes,
// with silence in gaps between buffers and, while nothing arrives, silence made on a timer.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <Tarnwell/AudioGapFiller.h>
#include <Tarnwell/FrameRepeater.h>
#include <Tarnwell/HostClock.h>
#include <Tarnwell/Logger.h>
#include <platform/media/MediaTime.h>
#include <platform/media/SampleBuffer.h>

namespace tarnwell {

// Every appended buffer reaches the handler, preceded by silence where it starts later than the
// stream so far ended. When no buffer comes for an interval, the handler gets silence from the
// end of the stream up to the host time that has passed plus one frame, once per interval, in
// the format of the last real buffer. A buffer that arrives late and overlaps that silence is
// trimmed to the part not yet covered. A source whose audio comes late (its buffers arrive up
// to some delay after their presentation time, as a source with a long latency delivers them)
// gets its timed silence only up to that delay before the host time, the largest delay of
// the last ten seconds, so that its audio is not taken for a stall. The silence never reaches
// past the host time: a stream dated ahead of it is no stall until the host time passes its end. In
// a stream's first seconds (`startupSeconds`, three unless given) the buffers so far tell little of
// how late the source delivers: its timed silence then waits that largest delay, three seconds.
//
// Threads: append() and stop() from any thread but the handler's; the handler runs on the
// repeater's queue, inside append() for an appended buffer. REQUIRES: not destroyed from inside
// the handler.
//
//   TimedAudioGapFiller filler(1.0);
//   filler.setHandler([&](const SampleBuffer& b) { process(b); });
//   filler.append(captured);  // throws FrameRepeaterError only
//   filler.stop();            // at clean-up: no silence after this returns
class TimedAudioGapFiller {
 public:
  using Handler = std::function<void(const platform::media::SampleBuffer&)>;

  explicit TimedAudioGapFiller(double intervalSeconds,
                               std::shared_ptr<HostClock> clock = HostClock::system());
  TimedAudioGapFiller(double intervalSeconds, const Logger& logger,
                      std::shared_ptr<HostClock> clock = HostClock::system(),
                      double startupSeconds = kStartupSeconds);

  static constexpr double kStartupSeconds = 3.0;
  TimedAudioGapFiller(const TimedAudioGapFiller&) = delete;
  TimedAudioGapFiller& operator=(const TimedAudioGapFiller&) = delete;

  // Set before the first append; a cleared handler drops every delivery with an error line.
  void setHandler(Handler handler);

  // Returns after the handler had the buffer and any silence in front of it. Throws
  // FrameRepeaterError (stopped after stop()).
  void append(const platform::media::SampleBuffer& sampleBuffer);

  // Ends the timed silence and lets go of the last buffer; later appends fail with `stopped`.
  void stop();

 private:
  // On the repeater's queue.
  void handleSampleBuffer(const platform::media::SampleBuffer& buffer,
                          const platform::media::MediaTime& time,
                          const std::optional<platform::media::MediaTime>& addedTime);
  std::vector<platform::media::SampleBuffer> performGapFilling(
      const platform::media::SampleBuffer& buffer, const platform::media::MediaTime& time,
      bool isRepeat);

  // How late the buffers of the last few seconds arrived, and the last one.
  struct Arrival {
    double hostSeconds = 0;
    double delaySeconds = 0;
  };
  double delayAllowance(double nowSeconds);                       // REQUIRES: mutex_ held
  void noteArrival(const platform::media::SampleBuffer& buffer);  // on the repeater's queue

  std::mutex mutex_;
  Handler handler_;                            // guarded by mutex_
  std::deque<Arrival> arrivals_;               // guarded by mutex_
  std::optional<double> firstArrivalSeconds_;  // guarded by mutex_: host time
  const double startupSeconds_;

  const std::shared_ptr<HostClock> clock_;

  const Logger logger_;
  AudioGapFiller audioGapFiller_;                               // on the repeater's queue only
  FrameRepeater<platform::media::SampleBuffer> frameRepeater_;  // last: goes first
};

}  // namespace tarnwell
