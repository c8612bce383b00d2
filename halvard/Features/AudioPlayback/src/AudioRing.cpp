/*
 * Buffers stereo frames between the thread that renders them and the output's callback. Positions
 * count frames and are mapped to a slot by index(); the difference between write and read position
 * is what is queued. An anchor set by flush() ties positions to timeline frames, so each read can
 * note which part of the timeline it played. Members share one lock, which read() merely tries to
 * take, and jumps and underruns are ramped to avoid hard edges.
 */
#include "halvard/audio_playback/AudioRing.h"

#include <algorithm>
#include <stdexcept>

namespace halvard::audio_playback {

AudioRing::AudioRing(int64_t capacity)
    : capacity_(capacity > 0 ? capacity : throw std::invalid_argument("ring capacity")),
      left_(static_cast<size_t>(capacity)),
      right_(static_cast<size_t>(capacity)) {}

// Stores what fits and drops the rest without telling the caller: with capacity 8, write position
// 10 and read position 5, 3 frames are free, so a count of 5 stores 3. Callers check for room
// first.
void AudioRing::write(const float* left, const float* right, int64_t count) {
  std::lock_guard guard(lock_);
  const int64_t n = std::min(capacity_ - (writePosition_ - readPosition_), count);
  for (int64_t i = 0; i < n; ++i) {
    const size_t k = index(writePosition_ + i);
    left_[k] = left[i];
    right_[k] = right[i];
  }
  if (n > 0) writePosition_ += n;
}

int64_t AudioRing::bufferedFrameCount() const {
  std::lock_guard guard(lock_);
  return writePosition_ - readPosition_;
}

void AudioRing::read(float* left, float* right, int64_t count, uint64_t hostTime) {
  if (count <= 0) return;
  // Trying instead of waiting keeps the audio callback from blocking. When the lock is taken, this
  // cycle is silent and the read position stays put, so the queued frames play later and are not
  // lost.
  std::unique_lock guard(lock_, std::try_to_lock);
  if (!guard.owns_lock()) {
    std::fill_n(left, count, 0.0f);
    std::fill_n(right, count, 0.0f);
    return;
  }
  const int64_t available = writePosition_ - readPosition_;
  const int64_t n = std::min(available, count);
  // Noted before the read position advances, so the timeline frame belongs to the first frame of
  // this cycle.
  if (n > 0) {
    lastPlayedCycle_ =
        PlayedCycle{generation_, timelineFrameLocked(readPosition_), hostTime, rate_};
  }
  for (int64_t i = 0; i < n; ++i) {
    const int64_t p = readPosition_ + i;
    // Frames since the last break: the first is scaled by 1/257, the next by 2/257, and so on up
    // to full level.
    const int64_t k = p - fadeInPosition_;
    const float g = (k >= 0 && k < kFadeFrames) ? static_cast<float>(k + 1) / 257.0f : 1.0f;
    const size_t at = index(p);
    left[i] = left_[at] * g;
    right[i] = right_[at] * g;
  }
  readPosition_ += n;
  if (available < count) {
    // The queue ran dry, so the last frames read are ramped down: with m = 3 the gains are 3/4,
    // 2/4 and 1/4. Whatever is written next fades in.
    const int64_t m = std::min(n, kUnderrunFadeFrames);
    for (int64_t j = 0; j < m; ++j) {
      const float g = static_cast<float>(m - j) / static_cast<float>(m + 1);
      left[n - m + j] *= g;
      right[n - m + j] *= g;
    }
    std::fill(left + n, left + count, 0.0f);
    std::fill(right + n, right + count, 0.0f);
    fadeInPosition_ = readPosition_;
  }
}

// Discards the queue except for a short tail, faded out in place, and anchors the new timeline
// frame right behind it. New audio must be written after this call to line up with the anchor.
void AudioRing::flush(double timelineFrame, double rate, int64_t generation) {
  std::lock_guard guard(lock_);
  const int64_t c = std::min(writePosition_ - readPosition_, kFadeFrames);
  for (int64_t i = 0; i < c; ++i) {
    const float g = static_cast<float>(c - i) / static_cast<float>(c + 1);
    const size_t at = index(readPosition_ + i);
    left_[at] *= g;
    right_[at] *= g;
  }
  writePosition_ = readPosition_ + c;
  anchorPosition_ = fadeInPosition_ = writePosition_;
  anchorTimelineFrame_ = timelineFrame;
  rate_ = rate;
  generation_ = generation;
  lastPlayedCycle_.reset();
}

// Takes no lock itself: the caller holds the ring's lock around it. Cuts the queue `keep` frames
// ahead of the reader and hands back up to `tail` of the removed frames. With read at 100, write
// at 1000, keep 300 and tail 200, the cut is at 400 and frames 400 to 599 are returned.
AudioRing::Truncation AudioRing::truncate(int64_t keep, int64_t tail) {
  const int64_t cut = std::min(readPosition_ + std::max<int64_t>(keep, 0), writePosition_);
  const int64_t t = std::min(writePosition_ - cut, tail);
  Truncation out;
  if (t > 0) {
    out.tailLeft.resize(static_cast<size_t>(t));
    out.tailRight.resize(static_cast<size_t>(t));
    for (int64_t i = 0; i < t; ++i) {
      out.tailLeft[i] = left_[index(cut + i)];
      out.tailRight[i] = right_[index(cut + i)];
    }
  }
  writePosition_ = cut;
  out.timelineFrame = timelineFrameLocked(cut);
  return out;
}

// Hands out each noted cycle once; empty until another read plays something.
std::optional<AudioRing::PlayedCycle> AudioRing::takePlayedCycle() {
  std::lock_guard guard(lock_);
  auto cycle = lastPlayedCycle_;
  lastPlayedCycle_.reset();
  return cycle;
}

int64_t AudioRing::readPosition() const {
  std::lock_guard guard(lock_);
  return readPosition_;
}

int64_t AudioRing::writePosition() const {
  std::lock_guard guard(lock_);
  return writePosition_;
}

int64_t AudioRing::fadeInPosition() const {
  std::lock_guard guard(lock_);
  return fadeInPosition_;
}

double AudioRing::timelineFrameAt(int64_t position) const {
  std::lock_guard guard(lock_);
  return timelineFrameLocked(position);
}

}  // namespace halvard::audio_playback
