// DelegateQueue: a serial queue with a named thread of its own, on which a resource loader's
// delegate is called.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::media {

// Work runs in queueing order, one item at a time, on the queue's thread (named after the label,
// cut to 15 bytes). async() may be called from any thread, the queue's own included. The
// destructor runs what is queued, then joins; destroyed from its own thread (the last owner let
// go inside an item), it lets the thread finish the queue on its own instead. An exception
// escaping an item is dropped after being written to standard error.
class DelegateQueue {
 public:
  explicit DelegateQueue(std::string label);
  ~DelegateQueue();
  DelegateQueue(const DelegateQueue&) = delete;
  DelegateQueue& operator=(const DelegateQueue&) = delete;

  const std::string& label() const noexcept { return label_; }
  void async(std::function<void()> work);
  bool isCurrent() const noexcept { return std::this_thread::get_id() == threadId_; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> work;  // guarded by mutex
    bool stopping = false;                   // guarded by mutex
  };
  static void run(std::shared_ptr<State> state, std::string label);

  const std::string label_;
  std::shared_ptr<State> state_;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace platform::media
