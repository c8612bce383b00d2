// SerialQueue: a FIFO executor that runs work one item at a time on a named thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace platform::concurrency {

// Work runs in the order it was queued, one item at a time, on the queue's thread (named
// after the label, cut to 15 bytes). Work runs outside any task: it sees no TaskLocal values
// and no cancellation. An exception escaping an async() item is written to standard error
// and the queue goes on. A queue made with a look (`lookBeforeSleeping`) that runs out of work
// looks for more for up to that long before its thread sleeps, so that work which comes soon
// after (the next of a client's calls one at a time) needs no wake-up.
//
// Threads: async() and sync() may be called from any thread. The destructor runs the work
// already queued, then joins the thread. REQUIRES: not destroyed from its own thread, and
// nothing queued after destruction began.
//
//   SerialQueue queue("playlist-virtual-file");
//   queue.async([] { serve(request); });
//   auto size = queue.sync([&] { return cache.size(); });  // waits; rethrows
class SerialQueue {
 public:
  explicit SerialQueue(std::string label,
                       std::chrono::microseconds lookBeforeSleeping = std::chrono::microseconds(0));
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const noexcept { return label_; }

  // Queues `fn` and returns at once.
  void async(std::function<void()> fn);

  // Runs `fn` on the queue after everything queued before it, waits for it and returns its
  // value or rethrows its exception. Called from the queue's own thread, it runs `fn` at once
  // (instead of waiting for itself for ever).
  template <class F>
  auto sync(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (isCurrent()) return fn();
    std::packaged_task<R()> job(std::ref(fn));
    auto result = job.get_future();
    async([&job] { job(); });
    return result.get();
  }

  // True when called from this queue's thread.
  bool isCurrent() const noexcept { return std::this_thread::get_id() == threadId_; }

 private:
  void threadMain();

  const std::string label_;
  const std::chrono::microseconds look_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;  // guarded by mutex_
  // Set when work is queued (or the queue stops), read without the lock by a look.
  std::atomic<bool> hasWork_{false};
  bool stopping_ = false;     // guarded by mutex_
  std::thread::id threadId_;  // set before the thread starts
  std::thread thread_;
};

}  // namespace platform::concurrency
