// MainActor: the one serial executor of the module's window and image work, with its X
// connection.
#pragma once

#include <utility>

#include <platform/concurrency/SerialQueue.h>
#include <platform/windows/OwnWindows.h>

namespace quillon {

// Work hops onto the queue "main-actor" with run(); windows() may be read from any thread but
// its state only changes on the queue (see OwnWindows). Made on first use, never destroyed.
class MainActor {
 public:
  static MainActor& shared();

  template <class F>
  auto run(F&& work) {
    return queue_.sync(std::forward<F>(work));
  }
  void post(std::function<void()> work) { queue_.async(std::move(work)); }

  // The X server of $DISPLAY, connected on first use. Throws platform::windows::WindowsError.
  platform::windows::OwnWindows& windows();

 private:
  MainActor() : queue_("main-actor") {}
  platform::concurrency::SerialQueue queue_;
  std::mutex mutex_;
  std::unique_ptr<platform::windows::OwnWindows> windows_;  // guarded by mutex_ until made
};

}  // namespace quillon
