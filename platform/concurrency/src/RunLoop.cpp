/*
 * Runs posted functions, due timers and descriptor callbacks one after another on the thread that
 * calls run(). Each round takes the posted batch, then the due timers, then polls the watched
 * descriptors together with an eventfd. Other calls change the shared State under its mutex and
 * then write to that eventfd, so a sleeping poll returns and the next round sees the change.
 * Callbacks run with the mutex released, so they may post, schedule, cancel or stop. Timer and
 * Watch handles do nothing once the State is gone.
 */
#include <platform/concurrency/RunLoop.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform::concurrency {

using Callback = std::shared_ptr<std::function<void()>>;

struct RunLoop::State {
  struct TimerEntry {
    Clock::time_point due;
    Clock::duration interval;  // zero for a one-shot timer
    Callback fn;
  };
  struct WatchEntry {
    int fd;
    Callback fn;
  };

  // Nonblocking, so reading an empty counter or writing to a full one returns instead of stalling
  // the caller.
  State() : wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~State() { close(wakeFd); }

  void wake() const {
    std::uint64_t one = 1;
    // A full counter still wakes the loop, so a failed write loses nothing.
    [[maybe_unused]] auto n = write(wakeFd, &one, sizeof one);
  }

  // One read resets the counter, so wakes merge: three wake() calls leave 3, and a single read
  // takes it to 0.
  void drainWake() const {
    std::uint64_t count;
    [[maybe_unused]] auto n = read(wakeFd, &count, sizeof count);
  }

  const int wakeFd;
  std::mutex mutex;
  std::deque<std::function<void()>> posted;                          // guarded by mutex
  std::map<std::uint64_t, TimerEntry> timers;                        // guarded by mutex
  // Holds the same timers as `timers`, sorted by due time, with the id separating equal times.
  // Both must change under one lock: run() looks up the id found here without checking that it
  // exists.
  std::set<std::pair<Clock::time_point, std::uint64_t>> timerOrder;  // guarded by mutex
  std::map<std::uint64_t, WatchEntry> watches;                       // guarded by mutex
  std::uint64_t nextId = 1;                                          // guarded by mutex
  bool stopRequested = false;                                        // guarded by mutex
  std::thread::id runner;                                            // guarded by mutex
};

namespace {

// Stops exceptions here, so one failing callback neither ends run() nor keeps later ones from
// running.
void runCallback(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[error] run loop callback failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[error] run loop callback failed\n");
  }
}

}  // namespace

// Does not wait for a callback that run() has already picked up; that one still runs to its end.
void RunLoop::Timer::cancel() const {
  auto state = state_.lock();
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    auto it = state->timers.find(id_);
    if (it == state->timers.end()) return;
    // The stored due time is part of the key, so it is read before the entry goes.
    state->timerOrder.erase({it->second.due, id_});
    state->timers.erase(it);
  }
  state->wake();
}

bool RunLoop::Timer::isActive() const {
  auto state = state_.lock();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return state->timers.count(id_) != 0;
}

void RunLoop::Watch::cancel() const {
  auto state = state_.lock();
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    if (state->watches.erase(id_) == 0) return;
  }
  state->wake();
}

bool RunLoop::Watch::isActive() const {
  auto state = state_.lock();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return state->watches.count(id_) != 0;
}

RunLoop::RunLoop() : state_(std::make_shared<State>()) {}

RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main() {
  static RunLoop* loop = new RunLoop();  // never destroyed: other threads may post at exit
  return *loop;
}

// Outside run() the runner is a default id, which equals no running thread's id.
bool RunLoop::isCurrent() const noexcept {
  std::lock_guard lock(state_->mutex);
  return state_->runner == std::this_thread::get_id();
}

// The request stays set until a run() ends, so stopping before run() makes the next run() return
// without running anything.
void RunLoop::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopRequested = true;
  }
  state_->wake();
}

void RunLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mutex);
    state_->posted.push_back(std::move(fn));
  }
  state_->wake();
}

RunLoop::Timer RunLoop::schedule(Clock::duration delay, std::function<void()> fn) {
  std::uint64_t id;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->nextId++;
    auto due = Clock::now() + delay;
    state_->timers.emplace(
        id, State::TimerEntry{due, Clock::duration::zero(),
                              std::make_shared<std::function<void()>>(std::move(fn))});
    state_->timerOrder.emplace(due, id);
  }
  state_->wake();
  return Timer(state_, id);
}

RunLoop::Timer RunLoop::scheduleRepeating(Clock::duration interval, std::function<void()> fn) {
  // run() treats an interval of zero as a one-shot timer.
  if (interval <= Clock::duration::zero()) {
    throw std::invalid_argument("a repeating timer needs an interval above zero");
  }
  std::uint64_t id;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->nextId++;
    auto due = Clock::now() + interval;
    state_->timers.emplace(
        id,
        State::TimerEntry{due, interval, std::make_shared<std::function<void()>>(std::move(fn))});
    state_->timerOrder.emplace(due, id);
  }
  state_->wake();
  return Timer(state_, id);
}

RunLoop::Watch RunLoop::watchReadable(int fd, std::function<void()> onReadable) {
  if (fd < 0) throw std::invalid_argument("cannot watch a negative file descriptor");
  std::uint64_t id;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->nextId++;
    state_->watches.emplace(
        id, State::WatchEntry{fd, std::make_shared<std::function<void()>>(std::move(onReadable))});
  }
  state_->wake();
  return Watch(state_, id);
}

void RunLoop::run() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.runner = std::this_thread::get_id();
  }
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> watchIds;
  for (;;) {
    // Posted work, in order; what is posted meanwhile waits for the next round.
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(s.mutex);
      if (s.stopRequested) break;
      batch.swap(s.posted);
    }
    bool stopped = false;
    while (!batch.empty()) {
      // Declared before the lock below, so its captures are destroyed after the mutex is released.
      auto fn = std::move(batch.front());
      batch.pop_front();
      runCallback(fn);
      std::lock_guard lock(s.mutex);
      if (s.stopRequested) {
        // Keep what was not run for the next run(), ahead of anything posted since.
        while (!batch.empty()) {
          // Taken from the back to keep the order: with C, D left and E posted since, the queue
          // becomes C, D, E.
          s.posted.push_front(std::move(batch.back()));
          batch.pop_back();
        }
        stopped = true;
        break;
      }
    }
    if (stopped) break;

    // Timers that are due, earliest first, one at a time so each may cancel the others.
    auto now = Clock::now();
    // `now` stays fixed for the whole pass, so a repeating timer runs at most once per round and
    // cannot hold up the descriptors.
    for (;;) {
      Callback fn;
      {
        std::lock_guard lock(s.mutex);
        if (s.stopRequested || s.timerOrder.empty() || s.timerOrder.begin()->first > now) break;
        auto [due, id] = *s.timerOrder.begin();
        s.timerOrder.erase(s.timerOrder.begin());
        auto it = s.timers.find(id);
        // The shared pointer keeps the function alive when its entry is erased, below or by a
        // cancel() from within the callback.
        fn = it->second.fn;
        if (it->second.interval > Clock::duration::zero()) {
          auto next = due + it->second.interval;
          // With an interval of 10, a timer due at 100 and run at 103 is next due at 110; run at
          // 135, it is next due at 145.
          if (next <= now) next = now + it->second.interval;  // fell behind: skip missed runs
          it->second.due = next;
          s.timerOrder.emplace(next, id);
        } else {
          s.timers.erase(it);
        }
      }
      runCallback(*fn);
    }

    // Wait for a descriptor, a wake-up or the next timer.
    int timeoutMs = -1;
    fds.assign(1, pollfd{s.wakeFd, POLLIN, 0});
    // Runs parallel to `fds`. Slot 0 is the eventfd; its id 0 matches no watch, as ids start at 1.
    watchIds.assign(1, 0);
    {
      std::lock_guard lock(s.mutex);
      if (s.stopRequested) break;
      if (!s.posted.empty()) {
        timeoutMs = 0;
      } else if (!s.timerOrder.empty()) {
        auto wait = s.timerOrder.begin()->first - Clock::now();
        // Rounded up: 0.4 ms rounded down would give 0 and make the loop spin until the timer is
        // due. The cap keeps the value within int; waking early merely starts another round.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        timeoutMs = ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1 << 30));
      }
      for (const auto& [id, watch] : s.watches) {
        fds.push_back(pollfd{watch.fd, POLLIN, 0});
        watchIds.push_back(id);
      }
    }
    int ready = poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "[error] run loop poll failed: %s\n", std::strerror(errno));
      continue;
    }
    if (fds[0].revents != 0) s.drainWake();
    for (std::size_t i = 1; i < fds.size(); ++i) {
      // poll() also reports hang-ups and errors unasked, so those run the callback too.
      if (fds[i].revents == 0) continue;
      Callback fn;
      {
        std::lock_guard lock(s.mutex);
        // Leaves only this inner loop; the next round sees the request and ends run().
        if (s.stopRequested) break;
        auto it = s.watches.find(watchIds[i]);
        if (it == s.watches.end()) continue;  // cancelled meanwhile
        if (fds[i].revents & POLLNVAL) {
          std::fprintf(stderr, "[error] run loop dropped watch of invalid descriptor %d\n",
                       fds[i].fd);
          s.watches.erase(it);
          continue;
        }
        fn = it->second.fn;
      }
      runCallback(*fn);
    }
  }
  std::lock_guard lock(s.mutex);
  // Uses up the request, so run() can be called again.
  s.stopRequested = false;
  s.runner = std::thread::id();
}

}  // namespace platform::concurrency
