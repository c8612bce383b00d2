/*
 * Runs queued functions one at a time, in the order they were added, on one thread owned by the
 * queue. Callers append under the mutex and wake that thread, which may watch an atomic flag for a
 * while before it blocks. Destruction lets everything already queued run, then joins the thread.
 */
#include <platform/concurrency/SerialQueue.h>

#include <platform/concurrency/LookBeforeSleeping.h>
#include <platform/concurrency/ThreadName.h>

#include <cstdio>
#include <exception>

namespace platform::concurrency {

SerialQueue::SerialQueue(std::string label, std::chrono::microseconds lookBeforeSleeping)
    : label_(std::move(label)), look_(lookBeforeSleeping) {
  std::promise<std::thread::id> started;
  auto startedId = started.get_future();
  thread_ = std::thread([this, &started] {
    setCurrentThreadName(label_);
    started.set_value(std::this_thread::get_id());
    threadMain();
  });
  // Waiting here means threadId_ is set before the constructor returns, so before a caller can add
  // work.
  threadId_ = startedId.get();
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    hasWork_.store(true, std::memory_order_release);  // ends a look at once
  }
  cv_.notify_one();
  thread_.join();
}

void SerialQueue::async(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(fn));
    hasWork_.store(true, std::memory_order_release);
  }
  cv_.notify_one();
}

void SerialQueue::threadMain() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      // The mutex is released during the look so that async can get in. The flag is only a hint:
      // the wait below checks work_ again under the mutex.
      if (work_.empty() && !stopping_ && look_.count() > 0) {
        lock.unlock();
        lookBeforeSleeping(look_, [&] { return hasWork_.load(std::memory_order_acquire); });
        lock.lock();
      }
      cv_.wait(lock, [&] { return !work_.empty() || stopping_; });
      if (work_.empty()) return;  // stopping, and everything queued has run
      fn = std::move(work_.front());
      work_.pop_front();
      // Cleared under the mutex, and only with the last item: with two queued, taking the first
      // leaves it true.
      if (work_.empty()) hasWork_.store(false, std::memory_order_relaxed);
    }
    // An exception leaving the thread's function would end the process, so a failure is logged and
    // the loop goes on.
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[error] work on queue %s failed: %s\n", label_.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "[error] work on queue %s failed\n", label_.c_str());
    }
  }
}

}  // namespace platform::concurrency
