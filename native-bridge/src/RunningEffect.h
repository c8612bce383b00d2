// RunningEffect: one started effect: its clean-up, whether it was stopped, and its task.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include <memory>

#include "TaskPool.h"

namespace native_bridge {

// The clean-up runs at most once: at stop(), or at once when the set-up returns after a stop.
// Threads: any; the lock is never held while cancelling or running the clean-up.
class RunningEffect {
 public:
  bool isStopped() const;
  // Marks it stopped, cancels its task and runs the clean-up held, once.
  void stop();
  // For a set-up that returned: stores the clean-up and gives true, or, when stopped meanwhile,
  // runs it at once and gives false.
  bool storeCleanup(std::function<void()> cleanup);
  // Cancels the job at once if a stop came first.
  void setJob(std::shared_ptr<PooledJob> job);

 private:
  mutable std::mutex mutex_;
  std::optional<std::function<void()>> cleanup_;  // guarded by mutex_
  bool isStopped_ = false;                        // guarded by mutex_
  std::shared_ptr<PooledJob> job_;                // guarded by mutex_
};

}  // namespace native_bridge
