// MainActor: the one serial executor of the module's window and image work, with its X
// connection.
#pragma once

#include <chrono>
#include <utility>

#include <platform/concurrency/SerialQueue.h>
#include <platform/windows/OwnWindows.h>

namespace quillon {

// Work hops onto the queue "main-actor" with run() (at once when already on it); windows() may be
// read from any thread but its state only changes on the queue (see OwnWindows). The groups'
// calls are serial methods of queue(): they wait there without a thread each. Made on first
// use, never destroyed.
class MainActor {
 public:
  static MainActor& shared();

  platform::concurrency::SerialQueue& queue() { return queue_; }

  template <class F>
  auto run(F&& work) {
    return queue_.sync(std::forward<F>(work));
  }
  void post(std::function<void()> work) { queue_.async(std::move(work)); }

  // The X server of $DISPLAY, connected on first use. Throws platform::windows::WindowsError.
  platform::windows::OwnWindows& windows();

 private:
  // The queue looks for the next call a while before it sleeps, as the bridge's workers do: a
  // client's calls one at a time then find it awake.
  static constexpr std::chrono::microseconds kLookBeforeSleeping{250};

  MainActor() : queue_("main-actor", kLookBeforeSleeping) {}
  platform::concurrency::SerialQueue queue_;
  std::mutex mutex_;
  std::unique_ptr<platform::windows::OwnWindows> windows_;  // guarded by mutex_ until made
};

}  // namespace quillon
