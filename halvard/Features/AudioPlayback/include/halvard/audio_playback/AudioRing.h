// AudioRing: the hand-over of rendered stereo audio from the live player's producer to the
// output's render callback, with the timeline frame of every queued frame and the fades that
// hide flushes and under-runs.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace halvard::audio_playback {

// Threads: read() from the output's real-time thread (it only try-locks, and plays a cycle of
// silence when the producer holds the lock); everything else from the producer thread. The
// buffers are allocated once, at construction.
//
//   AudioRing ring(48000);
//   ring.flush(0, 1, generation);                      // producer: a new timeline segment
//   ring.write(left, right, 512);
//   ring.read(outLeft, outRight, 256, hostTicks);      // render callback
//   if (auto cycle = ring.takePlayedCycle()) report(*cycle);
class AudioRing {
 public:
  // The frames over which audio fades in after a flush or under-run, and the most a flush keeps.
  static constexpr int64_t kFadeFrames = 256;
  // The most frames an under-run fades out.
  static constexpr int64_t kUnderrunFadeFrames = 128;

  struct PlayedCycle {
    int64_t generation = 0;
    double timelineFrame = 0;  // of the cycle's first frame
    uint64_t hostTime = 0;     // host ticks of the cycle
    double rate = 1;
    bool operator==(const PlayedCycle&) const = default;
  };

  struct Truncation {
    double timelineFrame = 0;  // of the cut
    std::vector<float> tailLeft, tailRight;
  };

  // REQUIRES: capacity > 0.
  explicit AudioRing(int64_t capacity);
  AudioRing(const AudioRing&) = delete;
  AudioRing& operator=(const AudioRing&) = delete;

  int64_t capacity() const { return capacity_; }

  // Copies min(free frames, count) frames in; the rest is dropped.
  void write(const float* left, const float* right, int64_t count);
  int64_t bufferedFrameCount() const;
  int64_t freeFrameCount() const { return capacity_ - bufferedFrameCount(); }
  // Fills `count` frames of both outputs: queued frames (fading in after a flush or under-run),
  // then faded-out silence when the queue runs dry. Records the cycle when it played any frame.
  void read(float* left, float* right, int64_t count, uint64_t hostTime);
  // Fades out and keeps at most kFadeFrames of the queue, drops the rest, and starts a new
  // timeline segment at `timelineFrame` with `rate` timeline frames per ring frame.
  void flush(double timelineFrame, double rate, int64_t generation);
  // Keeps `keep` queued frames, returns the next `tail` frames (at most) and drops everything
  // after the cut, without a fade. REQUIRES: the lock held (lock()/unlock()).
  Truncation truncate(int64_t keep, int64_t tail);
  // The last cycle played and not yet taken.
  std::optional<PlayedCycle> takePlayedCycle();

  // The ring's lock, for truncate().
  void lock() { lock_.lock(); }
  void unlock() { lock_.unlock(); }

  // For tests: the counters, under the lock.
  int64_t readPosition() const;
  int64_t writePosition() const;
  int64_t fadeInPosition() const;
  // The timeline frame of ring counter `position`.
  double timelineFrameAt(int64_t position) const;

 private:
  // REQUIRES: lock_ held.
  double timelineFrameLocked(int64_t position) const {
    return anchorTimelineFrame_ + static_cast<double>(position - anchorPosition_) * rate_;
  }
  size_t index(int64_t position) const { return static_cast<size_t>(position % capacity_); }

  const int64_t capacity_;
  std::vector<float> left_, right_;
  mutable std::mutex lock_;
  int64_t readPosition_ = 0;  // guarded by lock_, and every field below
  int64_t writePosition_ = 0;
  int64_t anchorPosition_ = 0;
  double anchorTimelineFrame_ = 0;
  double rate_ = 1;
  int64_t generation_ = 0;
  int64_t fadeInPosition_ = 0;
  std::optional<PlayedCycle> lastPlayedCycle_;
};

}  // namespace halvard::audio_playback
