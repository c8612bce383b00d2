// FrameRepeater: passes captured items on at once and, while no new item comes within the
// interval, passes the last one on again stamped with the host time that has passed.
#pragma once

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include <Tarnwell/FrameRepeaterError.h>
#include <Tarnwell/HostClock.h>
#include <Tarnwell/Logger.h>
#include <Tarnwell/TWError.h>
#include <Tarnwell/TimeLogDescription.h>
#include <platform/concurrency/SerialQueue.h>
#include <platform/concurrency/ThreadName.h>
#include <platform/media/MediaTime.h>

namespace tarnwell {

// After append(item, t0) at host time h0 and no further append, the k-th repeat is delivered
// about k intervals later with time t0 + (hk - h0) and added time hk - h0, where hk is the host
// time read when the repeat wakes. A fresh item whose time is not after the last delivered one
// is moved one tick past it; such a repeat is dropped (its repeats go on). stop() ends the
// repeats and lets go of the last item and the handler; the owner calls it at clean-up.
//
// Threads: append() and stop() may be called from any thread but the handler's. The handler
// runs on the repeater's serial queue ("FrameRepeater"), one call at a time: for a fresh item
// inside append(), for a repeat from the repeater's timer thread. REQUIRES: not destroyed from
// inside the handler.
//
//   FrameRepeater<CapturedFrame> repeater(1.0, logger);
//   repeater.setHandler([&](const CapturedFrame& f, MediaTime t, std::optional<MediaTime> a) {
//     write(f, t);
//   });
//   repeater.append(frame, frame.time);  // handler called before this returns
//   repeater.stop();                     // no handler call after this returns
template <class Item>
class FrameRepeater {
 public:
  using MediaTime = platform::media::MediaTime;
  // (item, time to deliver it with, added time: none for a fresh item, for a repeat the time
  // added to the fresh item's time by repeating).
  using Handler = std::function<void(const Item&, MediaTime, std::optional<MediaTime>)>;

  // Throws TWError (badOperation) unless the interval is a positive, finite number of seconds.
  FrameRepeater(double intervalSeconds, const Logger& logger,
                std::shared_ptr<HostClock> clock = HostClock::system())
      : logger_(logger.with("FrameRepeater")),
        interval_(checkedInterval(intervalSeconds)),
        clock_(std::move(clock)),
        queue_("FrameRepeater") {
    worker_ = std::jthread([this](std::stop_token stop) { repeatLoop(stop); });
  }
  explicit FrameRepeater(double intervalSeconds,
                         std::shared_ptr<HostClock> clock = HostClock::system())
      : FrameRepeater(intervalSeconds, Logger::fromFileID("Tarnwell/FrameRepeater.cpp"),
                      std::move(clock)) {}

  ~FrameRepeater() {
    stop();
    worker_.request_stop();
    worker_.join();
  }
  FrameRepeater(const FrameRepeater&) = delete;
  FrameRepeater& operator=(const FrameRepeater&) = delete;

  void setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  bool hasHandler() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
  }

  // Delivers `item` with `time` (or one tick after the last delivered time) and restarts the
  // repeat timer. Throws FrameRepeaterError: handlerNotSet, stopped, appendFromHandler.
  void append(const Item& item, const MediaTime& time) {
    if (queue_.isCurrent()) {
      throw FrameRepeaterError(FrameRepeaterError::Code::appendFromHandler);
    }
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) throw FrameRepeaterError(FrameRepeaterError::Code::stopped);
      if (!handler_) throw FrameRepeaterError(FrameRepeaterError::Code::handlerNotSet);
      handler = handler_;
    }
    deliver(std::move(handler), item, time, std::nullopt, std::nullopt, clock_->now());
  }

  // Ends the repeats and drops the last item and the handler; later appends fail with
  // `stopped`. Returns after a delivery in progress on another thread has finished. Idempotent.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      if (pending_) pending_->cancel.request_stop();
      pending_.reset();
      handler_ = nullptr;
    }
    wake_.notify_all();
    if (queue_.isCurrent()) {
      lastTime_.reset();
    } else {
      queue_.sync([this] { lastTime_.reset(); });
    }
  }

 private:
  struct Pending {
    Handler handler;
    Item item;
    MediaTime time;
    std::optional<MediaTime> addedTime;
    MediaTime hostTime;  // when it was delivered
    uint64_t generation = 0;
    std::stop_source cancel;
  };

  static MediaTime checkedInterval(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) {
      throw TWError::badOperation(
          "Frame repeater interval must be a positive, finite number of seconds.");
    }
    MediaTime interval = MediaTime::fromSeconds(seconds, 1'000'000'000);
    if (!interval.isNumeric() || interval <= MediaTime::zero()) {
      throw TWError::badOperation(
          "Frame repeater interval must be a positive, finite number of seconds.");
    }
    return interval;
  }

  // `repeatOf` names the generation a repeat comes from: a repeat whose item was replaced or
  // stopped meanwhile is not delivered.
  void deliver(Handler handler, const Item& item, const MediaTime& time,
               const std::optional<MediaTime>& addedTime, std::optional<uint64_t> repeatOf,
               const MediaTime& hostTime) {
    queue_.sync([&] {
      bool timerIdle = false;
      {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        if (repeatOf && (!pending_ || pending_->generation != *repeatOf)) return;
        // A newer item only moves the repeat later: the timer sleeps on to the deadline it has
        // and then waits out the rest for the newest item, instead of waking for every item.
        // The cancellation goes over to the newer item, so that stop() still ends that sleep.
        timerIdle = !pending_;
        std::stop_source cancel = pending_ ? pending_->cancel : std::stop_source();
        pending_ = Pending{handler, item, time, addedTime, hostTime, ++generation_, cancel};
      }
      if (timerIdle) wake_.notify_all();
      callHandler(handler, item, time, addedTime);
    });
  }

  // Runs on queue_.
  void callHandler(const Handler& handler, const Item& item, const MediaTime& time,
                   const std::optional<MediaTime>& addedTime) {
    auto added = [&] { return addedTime ? logDescription(*addedTime) : std::string("nil"); };
    if (!lastTime_ || time > *lastTime_) {
      logger_.trace([&] {
        return "Calling handler with " + logDescription(time) + ", addedTime: " + added();
      });
      lastTime_ = time;
      handler(item, time, addedTime);
    } else if (!addedTime) {
      MediaTime newTime(lastTime_->value() + 1, lastTime_->timescale());
      logger_.trace([&] {
        return "Got frame with time before or at lastTime. Calling handler with oldTime:" +
               logDescription(time) + ", newTime:" + logDescription(newTime) + ", addedTime:nil";
      });
      lastTime_ = newTime;
      handler(item, newTime, std::nullopt);
    } else {
      logger_.trace([] {
        return std::string(
            "Got repeated frame with time before or at lastTime, this is repeat, ignoring.");
      });
    }
  }

  // Waits out the pending repeat's interval; the item itself stays in pending_ alone, so that
  // stop() lets go of it at once.
  void repeatLoop(std::stop_token stop) {
    platform::concurrency::setCurrentThreadName("FrameRepeatTime");
    while (true) {
      MediaTime deadline;
      uint64_t generation = 0;
      std::stop_token cancelled;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, stop, [&] { return stopped_ || pending_.has_value(); });
        if (stop.stop_requested() || stopped_) return;
        deadline = pending_->hostTime + interval_;
        generation = pending_->generation;
        cancelled = pending_->cancel.get_token();
      }
      if (!clock_->sleepUntil(deadline, cancelled)) continue;
      std::optional<Pending> next;
      {
        std::lock_guard lock(mutex_);
        if (stopped_ || !pending_ || pending_->generation != generation) continue;
        next = *pending_;
      }
      const MediaTime now = clock_->now();
      const MediaTime elapsed = now - next->hostTime;
      try {
        deliver(next->handler, next->item, next->time + elapsed,
                next->addedTime.value_or(MediaTime::zero()) + elapsed, generation, now);
      } catch (const std::exception& e) {
        logger_.error("Frame repeater handler failed on a repeat.", {{"error", e.what()}});
      }
    }
  }

  const Logger logger_;
  const MediaTime interval_;
  const std::shared_ptr<HostClock> clock_;

  std::mutex mutex_;
  std::condition_variable_any wake_;
  Handler handler_;                 // guarded by mutex_
  std::optional<Pending> pending_;  // guarded by mutex_: the item the next repeat repeats
  uint64_t generation_ = 0;         // guarded by mutex_
  bool stopped_ = false;            // guarded by mutex_

  std::optional<MediaTime> lastTime_;  // on queue_ only: the last delivered time

  platform::concurrency::SerialQueue queue_;
  std::jthread worker_;  // last: stopped and joined before the rest goes
};

}  // namespace tarnwell
