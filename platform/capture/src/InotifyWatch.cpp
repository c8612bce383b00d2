/*
 * Runs one thread that sleeps in poll() on an inotify descriptor and an eventfd, and turns what
 * wakes it into handler calls. A batch of events restarts the follow-up delays; once those are
 * spent, keepLooking decides between timed looks and a sleep without limit. The handler runs on
 * this thread alone, so the destructor, which signals the eventfd and joins, also waits for a
 * handler in progress.
 */
#include "InotifyWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <platform/concurrency/ThreadName.h>

namespace platform::capture {

InotifyWatch::InotifyWatch(const std::vector<Target>& targets, std::string threadName,
                           std::function<void(const std::vector<std::string>&)> onEvents,
                           std::vector<std::chrono::milliseconds> followUps,
                           std::function<bool()> keepLooking,
                           std::chrono::milliseconds lookInterval) {
  // Non-blocking, so that the read loop in the thread ends when the queue is empty instead of
  // hanging there.
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    ::close(inotify_);
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  for (const auto& t : targets) inotify_add_watch(inotify_, t.path.c_str(), t.mask);
  thread_ = std::thread([this, threadName, onEvents = std::move(onEvents),
                         followUps = std::move(followUps), keepLooking = std::move(keepLooking),
                         lookInterval] {
    using Clock = std::chrono::steady_clock;
    platform::concurrency::setCurrentThreadName(threadName);
    alignas(inotify_event) char buffer[4096];
    Clock::time_point lastBatch;
    // Starting past the end means that no follow-up is pending before the first batch.
    std::size_t nextFollowUp = followUps.size();
    while (true) {
      int timeout = -1;
      if (nextFollowUp < followUps.size()) {
        const auto due = lastBatch + followUps[nextFollowUp];
        // Delays count from the batch, not from each other: with 50 and 300 ms and a handler that
        // took 20 ms, the waits are 30 and then about 250 ms. Rounding up keeps poll() from waking
        // early; an overdue one gives 0.
        timeout = static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count()));
      } else if (keepLooking && keepLooking()) {
        timeout = static_cast<int>(lookInterval.count());
      }
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
      const int ready = poll(fds, 2, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Tested before the events, so a stop wins over a batch that is waiting.
      if (fds[1].revents) return;
      if (ready == 0) {
        if (nextFollowUp < followUps.size()) ++nextFollowUp;
        onEvents({});
        continue;
      }
      std::vector<std::string> names;
      while (true) {
        ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          auto* event = reinterpret_cast<inotify_event*>(buffer + at);
          names.emplace_back(event->len ? event->name : "");
          // Records vary in length: the header is followed by len bytes of name, padding included.
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      if (!names.empty()) {
        lastBatch = Clock::now();
        nextFollowUp = 0;
        onEvents(names);
      }
    }
  });
}

InotifyWatch::~InotifyWatch() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(wake_);
  ::close(inotify_);
}

}  // namespace platform::capture
