// SessionBoundedRetimer: the gate between a capture stream and a session's writer: passes on
// the items that belong to the session, the one on screen at the start pinned to the start and
// the last one written again at the end.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <platform/media/MediaTime.h>
#include <strovel/Session/Session.h>
#include <strovel/Session/SessionBoundedRetimerError.h>
#include <strovel/Session/SessionBoundedRetimerItemPosition.h>
#include <strovel/Utilities/RingBuffer.h>

namespace strovel {

// Items are appended in time order; the handler receives every emitted item with the time at
// which to write it: `first` exactly once (at the session's start), then `subsequent` ones at
// their own times, and the last again at the session's end. Items after the end are ignored.
//
// Threads: append() and finish() exclude each other and the readers (isFinished(),
// lastAppendedItemTime()), which may run together. The handler runs inside append() or
// finish(), on the calling thread, and must not call back into the retimer. The session's
// bounds are read once per flush.
//
//   SessionBoundedRetimer<Frame> retimer(session, 3);
//   retimer.setHandler([&](auto position, const Frame& f, MediaTime t) { write(f, t); });
//   retimer.append(frame, frame.time);  // may throw SessionBoundedRetimerError
//   retimer.finish();
template <class T>
class SessionBoundedRetimer {
 public:
  using MediaTime = platform::media::MediaTime;
  using Position = SessionBoundedRetimerItemPosition;
  using Handler = std::function<void(Position, const T&, const MediaTime&)>;

  // REQUIRES: capacity >= 1.
  SessionBoundedRetimer(std::shared_ptr<const Session> session, std::int64_t capacity)
      : session_(std::move(session)), buffer_(capacity) {
    from_ = session_->recordFrom();
    until_ = session_->recordUntil();
  }

  // REQUIRES: set before the first append, not concurrently with one.
  void setHandler(Handler handler) { handler_ = std::move(handler); }

  void append(const T& item, const MediaTime& time) {
    std::unique_lock lock(mutex_);
    if (didEmitLast_) return;
    const MediaTime previous = lastAppended_ ? lastAppended_->time : MediaTime::negativeInfinity();
    if (!(previous < time)) throw SessionBoundedRetimerError::wrongOrder(previous, time);
    Entry entry{item, time};
    try {
      flushLocked(&entry);
    } catch (...) {
      lastAppended_ = entry;
      if (didEmitLast_) lastAppended_.reset();
      throw;
    }
    lastAppended_ = std::move(entry);
    if (didEmitLast_) lastAppended_.reset();
  }

  // Emits what the session still owes: its first item when none reached the start yet, and
  // its last at the end. `untilOverride` (seconds) replaces the session's end bound for this
  // call: the owner's end for a session never stopped (still at its far-future bound).
  void finish(std::optional<double> untilOverride = std::nullopt) {
    std::unique_lock lock(mutex_);
    flushLocked(nullptr);
    if (untilOverride) until_ = std::max(*untilOverride, from_);
    if (!didEmitFirst_) {
      if (!lastAppended_) throw SessionBoundedRetimerError::finishedWithoutFrames();
      didEmitFirst_ = true;
      const MediaTime start = MediaTime::fromSeconds(from_, lastAppended_->time.timescale());
      const Entry* chosen = &*lastAppended_;
      std::vector<Entry> buffered = buffer_.toVector();
      for (const Entry& e : buffered) {
        if (e.time >= start) {
          chosen = &e;
          break;
        }
      }
      emitLocked(Position::first, chosen->item, start);
    }
    if (!didEmitLast_) {
      if (!lastAppended_) throw SessionBoundedRetimerError::finishedWithoutFrames();
      didEmitLast_ = true;
      const Entry* chosen = &*lastAppended_;
      std::vector<Entry> buffered = buffer_.toVector();
      for (auto it = buffered.rbegin(); it != buffered.rend(); ++it) {
        const double s = it->time.seconds();
        if (s >= from_ && s < until_) {
          chosen = &*it;
          break;
        }
      }
      const std::int32_t ts = lastAppended_->time.timescale();
      endRuleLocked(chosen->item, MediaTime::fromSeconds(until_, ts), ts);
    }
    lastAppended_.reset();
  }

  bool isFinished() const {
    std::shared_lock lock(mutex_);
    return didEmitLast_;
  }

  std::optional<MediaTime> lastAppendedItemTime() const {
    std::shared_lock lock(mutex_);
    if (!lastAppended_) return std::nullopt;
    return lastAppended_->time;
  }

 private:
  struct Entry {
    T item;
    MediaTime time;
  };

  // REQUIRES: mutex_ held exclusively.
  void flushLocked(const Entry* newItem) {
    from_ = session_->recordFrom();
    until_ = session_->recordUntil();
    std::vector<Entry> all = buffer_.toVector();
    if (newItem) all.push_back(*newItem);
    if (all.empty()) return;
    const MediaTime start = MediaTime::fromSeconds(from_, all.back().time.timescale());
    std::vector<const Entry*> reached;
    for (const Entry& e : all) {
      if (e.time >= start) reached.push_back(&e);
    }
    if (reached.empty()) {
      if (newItem) buffer_.append(*newItem);
      return;
    }
    std::vector<const Entry*> candidates;
    if (!didEmitFirst_) {
      didEmitFirst_ = true;
      buffer_.clear();
      const Entry* chosen = nullptr;
      for (const Entry& e : all) {
        if (e.time <= start) chosen = &e;
      }
      if (!chosen) chosen = reached.front();
      emitLocked(Position::first, chosen->item, start);
      for (const Entry& e : all) {
        if (e.time > chosen->time) candidates.push_back(&e);
      }
    } else {
      candidates = reached;
    }
    for (const Entry* e : candidates) {
      const double s = e->time.seconds();
      if (s >= from_ && s < until_) emitLocked(Position::subsequent, e->item, e->time);
    }
    if (reached.back()->time.seconds() >= until_) {
      didEmitLast_ = true;
      const Entry* chosen = nullptr;
      for (auto it = reached.rbegin(); it != reached.rend(); ++it) {
        const double s = (*it)->time.seconds();
        if (s >= from_ && s < until_) {
          chosen = *it;
          break;
        }
      }
      if (!chosen && lastAppended_) chosen = &*lastAppended_;
      if (!chosen) chosen = &all.back();
      const std::int32_t ts = chosen->time.timescale();
      endRuleLocked(chosen->item, MediaTime::fromSeconds(until_, ts), ts);
    }
  }

  // REQUIRES: mutex_ held exclusively.
  void endRuleLocked(const T& item, const MediaTime& end, std::int32_t timescale) {
    if (lastEmitTime_ < end) {
      emitLocked(Position::subsequent, item, end);
      return;
    }
    const MediaTime endOnLast = MediaTime::fromSeconds(until_, lastEmitTime_.timescale());
    const double tick = timescale > 0 ? 1.0 / timescale : INFINITY;
    if (lastEmitTime_ <= endOnLast && until_ - from_ <= tick) {
      throw SessionBoundedRetimerError::timescaleExceedsSession(tick, until_ - from_);
    }
  }

  // REQUIRES: mutex_ held exclusively.
  void emitLocked(Position position, const T& item, const MediaTime& time) {
    if (!(lastEmitTime_ < time))
      throw SessionBoundedRetimerError::emitBadOrder(lastEmitTime_, time);
    lastEmitTime_ = time;
    if (!handler_) throw SessionBoundedRetimerError::handlerNotSet();
    handler_(position, item, time);
  }

  Handler handler_;
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const Session> session_;
  double from_;                        // guarded by mutex_: the bounds in force
  double until_;                       // guarded by mutex_
  bool didEmitFirst_ = false;          // guarded by mutex_
  bool didEmitLast_ = false;           // guarded by mutex_
  RingBuffer<Entry> buffer_;           // items before the session's start
  std::optional<Entry> lastAppended_;  // guarded by mutex_
  MediaTime lastEmitTime_ = MediaTime::negativeInfinity();  // guarded by mutex_
};

}  // namespace strovel
