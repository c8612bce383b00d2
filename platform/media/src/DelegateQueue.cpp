/*
 * Runs queued work items one at a time, in the order given, on one thread per queue. Callers and
 * thread meet in a shared state block, which the thread co-owns so that it can outlive the queue
 * object.
 */
#include "platform/media/DelegateQueue.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace platform::media {

DelegateQueue::DelegateQueue(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
  thread_ = std::thread(&DelegateQueue::run, state_, label_);
  threadId_ = thread_.get_id();
}

DelegateQueue::~DelegateQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  if (isCurrent()) {
    thread_.detach();  // the thread owns the state and ends after the queued work
  } else {
    thread_.join();
  }
}

void DelegateQueue::async(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mutex);
    state_->work.push_back(std::move(work));
  }
  state_->cv.notify_one();
}

void DelegateQueue::run(std::shared_ptr<State> state, std::string label) {
  // Linux takes at most 15 bytes plus the terminator and rejects longer names, so a 20-byte label
  // keeps its first 15.
  pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(state->mutex);
      state->cv.wait(lock, [&] { return state->stopping || !state->work.empty(); });
      // Empty here means stopping: items still queued at destruction run first.
      if (state->work.empty()) return;
      work = std::move(state->work.front());
      state->work.pop_front();
    }
    try {
      // Runs unlocked, so an item may itself call async() without deadlock.
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: uncaught exception: %s\n", label.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: uncaught exception\n", label.c_str());
    }
    work = nullptr;  // let go of what the item held before waiting again
  }
}

}  // namespace platform::media
